/*
 * Loads the outputs a candidate left in a directory and judges them against a fresh run of ptsim
 * in this process. The texts read by read_candidate go to judge_candidate, which writes both sides
 * under a work directory, where judge is pointed. The work directory has to exist already, since
 * files are created in it but no directory is. candidate_page_command builds the shell command
 * line that asks for the page again.
 */
#include "candidate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "inspect.h"
#include "main/driver.h"
#include "replay.h"

namespace ptsim::inspect {

namespace {

// Reads at most max bytes of the file at path; nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::string& path, uint64_t max, bool& cut) {
  // The caller sets cut to false first: it is only ever raised here, so one flag can serve several
  // files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // out never grows beyond max, so this cannot wrap. With max 100000 and a full first read of
    // 65536 bytes, room is then 34464. A file of exactly max bytes is not cut; it takes one byte
    // more.
    const size_t room = max - out.size();
    if (static_cast<size_t>(n) > room) {
      out.append(buf, room);
      cut = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool write_text(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write_all(fd, text);
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && ok;
}

// A word as a POSIX shell reads it back.
std::string shell_word(const std::string& w) {
  // An empty word fails this test on purpose: unquoted it would vanish from the command line, so
  // it becomes ''.
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789_-./=+,:@%") == std::string::npos) {
    return w;
  }
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (const char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool read_candidate(const std::string& dir, uint64_t max_bytes, CandidateOutputs& c, bool& cut) {
  c.dir = dir;
  bool any = false;
  for (int o = 0; o < kOutputs; ++o) {
    c.text[o] = read_file(side_file(dir, true, static_cast<Output>(o)), max_bytes, cut);
    any = any || c.text[o].has_value();
  }
  // Trailing line feeds and spaces go, so that "0\n" becomes "0" and passes the digits-only test
  // in judge_candidate.
  if (auto& st = c.text[static_cast<int>(Output::status)]) {
    while (!st->empty() && (st->back() == '\n' || st->back() == ' ')) st->pop_back();
  }
  if (!any) {
    error("html: --candidate: " + escaped(dir) + " holds none of " +
          side_file(".", true, Output::result).substr(2) + ", " +
          side_file(".", true, Output::trace).substr(2) + ", " +
          side_file(".", true, Output::diagnostics).substr(2) + " (the files compare --keep "
          "keeps of a candidate)");
    return false;
  }
  return true;
}

// expected is filled before anything is written, so it holds ptsim's outputs even when a write
// fails; v is set only when this returns true.
bool judge_candidate(const std::string& request_path, const CandidateOutputs& c,
                     const std::string& work, Verdict& v, std::string expected[kOutputs]) {
  const std::string result = side_file(work, false, Output::result);
  const std::string trace = side_file(work, false, Output::trace);
  const std::string diag = side_file(work, false, Output::diagnostics);
  int status = 0;
  {
    LibraryCapture capture;
    // ptsim_main takes writable argument strings, hence the local copies, which outlive the call.
    std::string req = request_path, res = result;
    char name[] = "ptsim";
    char* argv[] = {name, req.data(), res.data(), nullptr};
    // The page tables are global to the process, so they are emptied for this run to start afresh.
    for (PageTable& t : proc_vms) t.clear();
    status = ptsim_main(3, argv);
    expected[static_cast<int>(Output::trace)] = capture.take_trace();
    expected[static_cast<int>(Output::diagnostics)] = capture.take_diag();
  }
  bool cut = false;
  expected[static_cast<int>(Output::result)] =
      read_file(result, UINT64_MAX, cut).value_or(std::string());
  expected[static_cast<int>(Output::status)] = std::to_string(status);
  if (!write_text(trace, expected[static_cast<int>(Output::trace)]) ||
      !write_text(diag, expected[static_cast<int>(Output::diagnostics)]) ||
      !write_text(side_file(work, false, Output::status), expected[0] + "\n")) {
    error(std::string("html: --candidate: cannot write ptsim's outputs in ") + work + ": " +
          std::strerror(errno));
    return false;
  }
  Trial t;
  t.request = request_path;
  t.dir = work;
  t.expected = RunEnd{RunEnd::exited, status};
  // A status file that holds no exit status (a signal, a timeout) cannot
  // be compared as one: the page shows both texts.
  t.candidate = RunEnd{RunEnd::exited, status};
  // The candidate's code starts out equal to ptsim's, so a text that is no number adds no
  // difference in status. Fewer than six digits means at most 99999, which std::stoi can always
  // convert: "139" gives 139, while "timeout" or an empty text leaves the code alone.
  if (const auto& st = c.text[static_cast<int>(Output::status)]) {
    int code = 0;
    if (!st->empty() && st->find_first_not_of("0123456789") == std::string::npos &&
        st->size() < 6) {
      code = std::stoi(*st);
      t.candidate.code = code;
    }
  }
  // The files are written from the texts in memory, so what is judged is the same text that
  // read_candidate kept, limit included.
  for (const Output o : {Output::result, Output::trace, Output::diagnostics}) {
    if (!c.text[static_cast<int>(o)]) continue;
    const std::string link = side_file(work, true, o);
    if (!write_text(link, *c.text[static_cast<int>(o)])) {
      error("html: --candidate: cannot write " + link + ": " + std::strerror(errno));
      return false;
    }
  }
  // An output the candidate did not leave is not judged: the result file
  // only is judged missing (as compare does), the others are left alone.
  for (const Output o : {Output::trace, Output::diagnostics}) {
    if (!c.text[static_cast<int>(o)]) {
      // ptsim's own text stands in on the candidate's side, which makes the two sides equal for
      // this output.
      write_text(side_file(work, true, o), expected[static_cast<int>(o)]);
    }
  }
  v = judge(t, 0, true);
  return true;
}

std::string candidate_page_command(const std::string& dir, const std::string& request_file) {
  // Each path is quoted as a whole word, page name included: the directory "my run" gives --output
  // 'my run/page.html'.
  return "ptsim-inspect html --candidate " + shell_word(dir) + " --output " +
         shell_word(dir + "/page.html") + " " + shell_word(request_file);
}

}  // namespace ptsim::inspect
