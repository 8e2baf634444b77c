/*
 * Loads the output files kept from an earlier candidate run, runs ptsim in this process on the
 * same request file, and has judge compare the two sides. The candidate itself is not run again:
 * its saved texts are copied into a Trial as if the run had just ended. read_candidate must fill
 * the CandidateOutputs first, since judge_candidate relies on its trimmed status and on absent
 * files staying nullopt. A separate helper builds the shell command that makes the page.
 */
#include "view/candidate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/inspect.h"
#include "driver/driver.h"
#include "replay/replay.h"
#include "run/run_options.h"

namespace ptsim::inspect {

namespace {

// Reads at most max bytes of the file at path; nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::string& path, uint64_t max, bool& cut) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A file of exactly max bytes is not cut: with max 10, ten bytes fit and the next read returns
    // 0. An eleventh byte sets cut, which is never cleared here, so one flag can serve several
    // files.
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

// A word as a POSIX shell reads it back.
std::string shell_word(const std::string& w) {
  // An empty word must be quoted too, or the shell would drop it.
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789_-./=+,:@%") == std::string::npos) {
    return w;
  }
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (const char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool read_candidate(const std::string& dir, uint64_t max_bytes, CandidateOutputs& c, bool& cut) {
  c.dir = dir;
  bool any = false;
  for (int o = 0; o < kOutputs; ++o) {
    // A missing file is no error by itself; one file that opens, even an empty one, is enough to
    // go on.
    c.text[o] = read_file(dir + "/" + kept_file_name(true, static_cast<Output>(o)), max_bytes, cut);
    any = any || c.text[o].has_value();
  }
  // The digits-only test in judge_candidate needs this trimming: "3\n" would fail it, "3" passes.
  if (auto& st = c.text[static_cast<int>(Output::status)]) {
    while (!st->empty() && (st->back() == '\n' || st->back() == ' ')) st->pop_back();
  }
  if (!any) {
    error("html: --candidate: " + escaped(dir) + " holds none of " +
          kept_file_name(true, Output::result) + ", " + kept_file_name(true, Output::trace) +
          ", " + kept_file_name(true, Output::diagnostics) + " (the files compare --keep "
          "keeps of a candidate)");
    return false;
  }
  return true;
}

// v is assigned only at the very end, so it is unchanged when this returns false.
bool judge_candidate(const std::string& request_path, const CandidateOutputs& c, Verdict& v,
                     std::string expected[kOutputs]) {
  Fd result = unnamed_file("expected");
  if (!result) {
    error(std::string("html: --candidate: cannot make a file for ptsim's result: ") +
          std::strerror(errno));
    return false;
  }
  int status = 0;
  {
    // The streams must be taken before this block ends and the capture is destroyed.
    LibraryCapture capture;
    std::string req = request_path, res = fd_path(result.get());
    char name[] = "ptsim";
    char* argv[] = {name, req.data(), res.data(), nullptr};
    // proc_vms outlives a call of ptsim_main, so page tables left by earlier work in this process
    // are emptied first.
    for (PageTable& t : proc_vms) t.clear();
    status = ptsim_main(3, argv);
    expected[static_cast<int>(Output::trace)] = capture.take_trace();
    expected[static_cast<int>(Output::diagnostics)] = capture.take_diag();
  }
  bool cut = false;
  expected[static_cast<int>(Output::result)] =
      read_file(fd_path(result.get()), UINT64_MAX, cut).value_or(std::string());
  expected[static_cast<int>(Output::status)] = std::to_string(status);

  // The trial compare would have judged: both sides' outputs in sealed
  // unnamed files.
  Trial t;
  {
    const int in = ::open(request_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) t.request = private_copy(in);
    if (in >= 0) ::close(in);
    if (!t.request) {
      file_error("html: --candidate: cannot read the request file", request_path, errno);
      return false;
    }
  }
  t.expected = RunEnd{RunEnd::exited, status};
  t.candidate_ran = true;
  // A status file that holds no exit status (a signal, a timeout) cannot
  // be compared as one: the page shows both texts.
  t.candidate = RunEnd{RunEnd::exited, status};
  if (const auto& st = c.text[static_cast<int>(Output::status)]) {
    // Fewer than six digits keeps std::stoi within int. For any other text the code stays ptsim's
    // own: if ptsim exits 1 and the text is "timeout", both sides hold 1.
    if (!st->empty() && st->find_first_not_of("0123456789") == std::string::npos &&
        st->size() < 6) {
      t.candidate.code = std::stoi(*st);
    }
  }
  for (const Output o : {Output::result, Output::trace, Output::diagnostics}) {
    // The Trial's arrays have no slot for the status, so their index is one below the Output
    // value.
    const int k = static_cast<int>(o) - 1;
    const std::string& exp = expected[static_cast<int>(o)];
    // An output the candidate did not leave is not judged: the result file
    // only is judged missing (as compare does), the others are left alone.
    const std::optional<std::string>& cand = c.text[static_cast<int>(o)];
    t.outputs[0][k] = private_copy(exp);
    t.expected_size[k] = exp.size();
    if (cand) {
      t.outputs[1][k] = private_copy(*cand);
    } else if (o != Output::result) {
      // ptsim's own bytes stand in for the absent output, so comparing the two finds no
      // difference.
      t.outputs[1][k] = private_copy(exp);
    }
    // An empty candidate slot is accepted only for a result that was absent; for a result that was
    // present it means the copy failed.
    if (!t.outputs[0][k] || (o != Output::result && !t.outputs[1][k]) ||
        (cand && !t.outputs[1][k])) {
      error(std::string("html: --candidate: cannot copy the outputs: ") + std::strerror(errno));
      return false;
    }
  }
  v = judge(t, Limits{}, true);
  return true;
}

// The file name is joined before quoting, so a directory "my out" gives the single word 'my
// out/page.html'.
std::string candidate_page_command(const std::string& dir, const std::string& request_file) {
  return "ptsim-inspect html --candidate " + shell_word(dir) + " --output " +
         shell_word(dir + "/page.html") + " " + shell_word(request_file);
}

}  // namespace ptsim::inspect
