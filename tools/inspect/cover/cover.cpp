// ptsim-inspect cover: which corners of the page-table rules a set of
// request files reaches, and the smallest subset that reaches them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "base/inspect.h"
#include "base/json.h"
#include "base/options.h"
#include "base/subcommand.h"
#include "cover/corners.h"
#include "cover/cover_detect.h"
#include "driver/driver.h"
#include "replay/entries.h"

namespace ptsim::inspect {

namespace {

// What --help says before the options.
constexpr const char* kCoverAbout =
    "Replays each request file through ptsim's page tables, as ptsim carries it\n"
    "out, and counts for every corner of the rules below how many of the files\n"
    "reach it and how many request lines reach it in all: every message, every\n"
    "op_type with pid -1 and with one process, each operation's success and\n"
    "failure by page size, each condition a rule tests for each way it can go\n"
    "(a page evicted with d set and a clear, one kept with a set and d clear),\n"
    "the outcomes of an access, the boundaries an access can end on, where the\n"
    "run stops, and the number and line forms the request format accepts.\n"
    "Prints one row per corner (corner, files, times), then how many corners\n"
    "were reached out of the total; --json adds each corner's section and its\n"
    "condition in words.  A malformed line is reported with its file and line;\n"
    "the corners of the lines before it count.\n";

// What --help says after the options: the exit statuses, then every corner
// with what it is and where the rules say so.
const std::string& cover_after() {
  // Built once, on the first call, since the corner list needs a loop to lay out; later calls
  // return a reference to the same string.
  static const std::string after = [] {
    std::string out =
        "Exit status: 0 every file was read, 2 bad usage, a file that cannot be\n"
        "read or a malformed line.\n"
        "\n"
        "Corners (the section of the rules each comes from in brackets):\n";
    size_t width = 0;
    // The longest corner name sets the column width, so the resize below only ever adds spaces and
    // never cuts a name short.
    for (const CornerInfo& c : kCorners) width = std::max(width, std::string_view(c.name).size());
    for (const CornerInfo& c : kCorners) {
      std::string name = c.name;
      name.resize(width, ' ');
      out += "  " + name + "  " + c.description + " [" + c.section + "]\n";
    }
    return out;
  }();
  return after;
}

// cover's options, as given.
struct CoverArgs {
  bool json = false, missing = false;
  // Empty optional means the option was not given, while a present but empty value means DIR was
  // given as an empty string; run_cover rejects the second. The view does not own its text, so the
  // argument strings must outlive it.
  std::optional<std::string_view> minimize;
};

// Ties each option to a field of the given CoverArgs: scanning the arguments through the result
// fills those fields in, so the CoverArgs must live as long as the returned CommandLine is used.
CommandLine cover_command_line(CoverArgs& a) {
  return {"cover",
          "REQUEST_FILE...",
          kCoverAbout,
          {flag_option("--json", "print one JSON document instead of the table", a.json),
           flag_option("--missing", "list only the corners no file reaches", a.missing),
           value_option("--minimize", "DIR",
                        "copy into DIR (created if missing) the smallest subset of\n"
                        "the files found that reaches every corner the whole set\n"
                        "reaches, and say how many files were kept; an input file\n"
                        "is never written over",
                        a.minimize)},
          cover_after()};
}

// Gives the registration below a command line without parsed arguments. The options need fields to
// refer to, and a local would be gone on return, so a static one that nothing here reads stands
// in.
CommandLine cover_unbound() {
  static CoverArgs unread;
  return cover_command_line(unread);
}

// One request file from the command line, kept at the same index as its operand. That index breaks
// ties in minimal_subset and supplies the number in front of a clashing copy name.
struct Input {
  std::string path;
  std::string bytes;  // the file's content, for --minimize
  FileCoverage cover;
  // Stays true for a file with a malformed line, whose earlier corners still count. Inputs where
  // it is false are left out of the totals, the subset and the file count.
  bool read = false;  // the file was read to its end
};

// The last part of a path, for the name of its copy.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash leaves nothing after it, so a fixed name is used: "runs/a.req" gives
  // "a.req", while "runs/" gives "requests".
  return b.empty() ? std::string("requests") : b;
}

// Opens, replays and (for --minimize) reads one input.  False after
// reporting a file that cannot be opened or read.
bool cover_input(Input& in, bool keep_bytes, std::set<std::pair<dev_t, ino_t>>& ids) {
  const int fd = open_request_file(in.path.c_str());
  if (fd < 0) {
    file_error("cannot open request file", in.path, errno);
    return false;
  }
  struct stat st;
  // Device and inode identify the file itself, whatever path or link names it, which lets
  // copy_kept recognise an input. This is recorded before the replay, so a file that later fails
  // to read is protected too.
  if (::fstat(fd, &st) == 0) ids.insert({st.st_dev, st.st_ino});
  in.cover = cover_request_file(fd);
  bool ok = in.cover.read_error == 0;
  int err = in.cover.read_error;
  if (ok && keep_bytes) {
    // The replay has already moved the descriptor's offset, so the file is rewound before its
    // bytes are read. An input that cannot seek, such as a pipe, therefore fails here when
    // --minimize is given.
    ok = ::lseek(fd, 0, SEEK_SET) == 0 && read_all(fd, in.bytes);
    // Saved now because the close below may change errno before the message is printed.
    if (!ok) err = errno;
  }
  ::close(fd);
  if (!ok) {
    file_error("cannot read request file", in.path, err);
    return false;
  }
  in.read = true;
  // A malformed line is reported but does not make this function fail; run_cover checks
  // malformed_line itself to set the exit status.
  if (in.cover.malformed_line != 0) {
    error("cover: " + escaped(in.path) + ": line " + std::to_string(in.cover.malformed_line) +
          ": " + in.cover.malformed_why + ": " + quoted(in.cover.malformed_text));
  }
  return true;
}

// Per corner: files reaching it, and times in all.
struct Totals {
  // Parentheses matter here: braces around the same two values would make a vector of two elements
  // instead of one zeroed counter per corner.
  std::vector<uint64_t> files = std::vector<uint64_t>(kCornerCount, 0);
  std::vector<uint64_t> times = std::vector<uint64_t>(kCornerCount, 0);
  size_t reached() const {
    return static_cast<size_t>(std::count_if(files.begin(), files.end(),
                                             [](uint64_t n) { return n != 0; }));
  }
};

Totals totals_of(const std::vector<Input>& inputs) {
  Totals t;
  for (const Input& in : inputs) {
    if (!in.read) continue;
    for (size_t c = 0; c < kCornerCount; ++c) {
      // The comparison adds 0 or 1, so a file that reaches a corner 5 times adds 1 to files and 5
      // to times.
      t.files[c] += in.cover.times[c] != 0;
      t.times[c] += in.cover.times[c];
    }
  }
  return t;
}

// A greedy set cover: each round keeps the file reaching the most corners
// not reached yet (the fewest lines, then the first given, on a tie), until
// every corner some file reaches is reached.  Returns the kept indices in
// the order given.
std::vector<size_t> minimal_subset(const std::vector<Input>& inputs) {
  // Marks the corners still to be covered. It starts as the union over all files read, so corners
  // no file reaches are never asked for and the loop can end.
  std::vector<bool> need(kCornerCount, false);
  for (const Input& in : inputs) {
    for (size_t c = 0; c < kCornerCount; ++c) need[c] = need[c] || (in.read && in.cover.times[c] != 0);
  }
  std::vector<size_t> kept;
  std::vector<bool> taken(inputs.size(), false);
  for (;;) {
    size_t best = inputs.size(), best_gain = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (taken[i] || !inputs[i].read) continue;
      size_t gain = 0;
      // Counts only corners still needed, so a file's gain shrinks as others are kept. With A
      // reaching corners 1, 2, 3 and B reaching 3, 4, A is taken first with gain 3, then B with
      // gain 1.
      for (size_t c = 0; c < kCornerCount; ++c) gain += need[c] && inputs[i].cover.times[c] != 0;
      // The gain != 0 test also guards the index: best is still inputs.size() until some file has
      // a positive gain, and inputs[best] would then be out of range. Strict comparisons leave the
      // earlier file in place on a full tie.
      if (gain > best_gain ||
          (gain == best_gain && gain != 0 && inputs[i].cover.lines < inputs[best].cover.lines)) {
        best = i;
        best_gain = gain;
      }
    }
    // No remaining file adds anything, so every needed corner is covered. Each earlier round
    // clears at least one corner, which bounds the number of rounds by kCornerCount.
    if (best_gain == 0) break;
    taken[best] = true;
    kept.push_back(best);
    for (size_t c = 0; c < kCornerCount; ++c) need[c] = need[c] && inputs[best].cover.times[c] == 0;
  }
  // Files were picked by gain; sorting restores argument order, which decides which of two files
  // sharing a name keeps it unprefixed.
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Copies the kept files into dir, each under its own name (with its
// position among the arguments in front when two share a name).  Returns
// the names written, or nullopt after reporting a failure.
std::optional<std::vector<std::string>> copy_kept(const std::vector<Input>& inputs,
                                                  const std::vector<size_t>& kept,
                                                  const std::string& dir,
                                                  const std::set<std::pair<dev_t, ino_t>>& ids) {
  // Only the last component is created, so a missing parent is an error. A path that already
  // exists is accepted.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    file_error("--minimize: cannot create directory", dir, errno);
    return std::nullopt;
  }
  std::set<std::string> used;
  std::vector<std::string> names;
  for (const size_t i : kept) {
    std::string name = base_name(inputs[i].path);
    if (!used.insert(name).second) {
      // The number is the position among all arguments, not among the kept files: keeping a/x as
      // argument 1 and b/x as argument 3 gives "x" and "3-x".
      name = std::to_string(i + 1) + "-" + name;
      used.insert(name);
    }
    const std::string dst = dir + "/" + name;
    struct stat st;
    // ids holds every input that was opened, kept or not. stat follows symbolic links, so a link
    // in dir that leads to an input is refused as well.
    if (::stat(dst.c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino}) != 0) {
      error("--minimize: not writing over an input file: " + escaped(dst));
      return std::nullopt;
    }
    // The content comes from the bytes read earlier; the source is reopened only to hand its
    // descriptor to write_output_file. If that fails, the count passed is 0, so the -1 is not used
    // as a descriptor.
    const int src = open_request_file(inputs[i].path.c_str());
    const int n = src >= 0 ? 1 : 0;
    const bool ok = write_output_file(dst, inputs[i].bytes, &src, static_cast<size_t>(n),
                                      "--minimize: not writing over an input file: ");
    if (src >= 0) ::close(src);
    // Copies already written in earlier rounds stay in dir.
    if (!ok) return std::nullopt;
    names.push_back(name);
  }
  return names;
}

// Builds the table, or the --missing list, as one string. The files argument is the number of
// files read, which can be lower than the number given.
std::string text_report(const Totals& t, size_t files, bool missing) {
  std::string out;
  size_t width = std::string_view("corner").size();
  for (const CornerInfo& c : kCorners) width = std::max(width, std::string_view(c.name).size());
  const auto pad = [](std::string s, size_t w) {
    // Taking the larger size keeps a string longer than the column whole instead of truncating it.
    s.resize(std::max(w, s.size()), ' ');
    return s;
  };
  const auto right = [](const std::string& s, size_t w) {
    // The sizes are unsigned, so the comparison must come first: subtracting from a narrower
    // column would wrap to a huge count.
    return std::string(w > s.size() ? w - s.size() : 0, ' ') + s;
  };
  if (missing) {
    for (size_t c = 0; c < kCornerCount; ++c) {
      if (t.files[c] == 0) {
        out += pad(kCorners[c].name, width) + "  " + kCorners[c].description + " [" +
               kCorners[c].section + "]\n";
      }
    }
    out += std::to_string(kCornerCount - t.reached()) + " of " + std::to_string(kCornerCount) +
           " corners never reached (" + std::to_string(files) +
           (files == 1 ? " file)\n" : " files)\n");
    return out;
  }
  out += pad("corner", width) + "  " + right("files", 7) + "  " + right("times", 9) + "\n";
  for (size_t c = 0; c < kCornerCount; ++c) {
    out += pad(kCorners[c].name, width) + "  " + right(std::to_string(t.files[c]), 7) + "  " +
           right(std::to_string(t.times[c]), 9) + "\n";
  }
  out += std::to_string(t.reached()) + " of " + std::to_string(kCornerCount) +
         " corners reached (" + std::to_string(files) + (files == 1 ? " file)\n" : " files)\n");
  return out;
}

// A null kept leaves the "minimize" member out, and dir is then unused. With missing set only the
// corner rows are filtered; "reached" and "total" still describe the full set.
std::string json_report(const Totals& t, size_t files, bool missing,
                        const std::vector<std::string>* kept, const std::string& dir) {
  std::string out = "{\n  \"files\": " + std::to_string(files) +
                    ",\n  \"reached\": " + std::to_string(t.reached()) +
                    ",\n  \"total\": " + std::to_string(kCornerCount) + ",\n  \"corners\": [";
  bool first = true;
  for (size_t c = 0; c < kCornerCount; ++c) {
    if (missing && t.files[c] != 0) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"name\": " + json_string(kCorners[c].name) +
           ", \"files\": " + std::to_string(t.files[c]) +
           ", \"times\": " + std::to_string(t.times[c]) +
           ", \"section\": " + json_string(kCorners[c].section) +
           ", \"description\": " + json_string(kCorners[c].description) +
           ", \"condition\": " + json_string(kCorners[c].condition) + "}";
  }
  // If no row was written, first is still true and the array closes at once as [], without a stray
  // line break.
  out += first ? "]" : "\n  ]";
  if (kept != nullptr) {
    out += ",\n  \"minimize\": {\"dir\": " + json_string(dir) + ", \"kept\": [";
    for (size_t i = 0; i < kept->size(); ++i) {
      out += (i == 0 ? "" : ", ") + json_string((*kept)[i]);
    }
    out += "]}";
  }
  return out + "\n}\n";
}

}  // namespace

int run_cover(const std::vector<std::string_view>& args) {
  CoverArgs given;
  std::vector<std::string_view> operands;
  const CommandLine cl = cover_command_line(given);
  const int early = scan_command_line(args, cl, operands);
  // A result of zero or more is a final exit status; a negative one means the arguments were
  // scanned and the run goes on.
  if (early >= 0) return early;
  const bool json = given.json, missing = given.missing;
  const std::optional<std::string_view>& minimize = given.minimize;
  if (operands.empty()) return usage_error("cover: missing REQUEST_FILE", usage_text(cl).c_str());
  if (minimize && minimize->empty()) {
    return usage_error("cover: --minimize: DIR is empty", usage_text(cl).c_str());
  }

  std::vector<Input> inputs(operands.size());
  std::set<std::pair<dev_t, ino_t>> ids;
  bool trouble = false;
  for (size_t i = 0; i < operands.size(); ++i) {
    inputs[i].path = std::string(operands[i]);
    // The call stands on the right of |=, which does not short-circuit, so the remaining files are
    // still replayed after one fails.
    trouble |= !cover_input(inputs[i], minimize.has_value(), ids);
    trouble |= inputs[i].read && inputs[i].cover.malformed_line != 0;
  }
  const size_t files = static_cast<size_t>(
      std::count_if(inputs.begin(), inputs.end(), [](const Input& in) { return in.read; }));
  const Totals t = totals_of(inputs);

  std::optional<std::vector<std::string>> kept_names;
  std::string note;
  if (minimize) {
    const std::vector<size_t> kept = minimal_subset(inputs);
    const std::string dir(*minimize);
    kept_names = copy_kept(inputs, kept, dir, ids);
    // A failed copy ends the run before any report is printed.
    if (!kept_names) return kStatusTrouble;
    // Added to the text report only; the JSON form carries the directory and the kept names
    // instead.
    note = "minimize: kept " + std::to_string(kept.size()) + " of " + std::to_string(files) +
           (files == 1 ? " file" : " files") + " in " + escaped(dir) + ", reaching all " +
           std::to_string(t.reached()) + " corners the set reaches\n";
  }
  const std::string report =
      json ? json_report(t, files, missing, kept_names ? &*kept_names : nullptr,
                         minimize ? std::string(*minimize) : std::string())
           : text_report(t, files, missing) + note;
  if (!emit(report)) return kStatusTrouble;
  // The report is printed even when some file failed or had a malformed line; the status alone
  // then tells a script that the counts are partial.
  return trouble ? kStatusTrouble : kStatusOk;
}

// A const object at namespace scope is private to its source file by default; extern makes this
// one linkable from elsewhere.
extern const Subcommand kCoverCommand{
    "cover", cover_unbound,
    "count the corners of the rules a set of request files reaches", 8, run_cover};

}  // namespace ptsim::inspect
