// ptsim-inspect grade: a class's submissions, each compared with ptsim on
// the same request files, scored by points, with a gradebook for the grader
// and feedback, JUnit and Gradescope's results.json for each submission.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/inspect.h"
#include "base/json.h"
#include "judge/gradescope.h"
#include "judge/judge.h"
#include "run/run_options.h"

namespace ptsim::inspect {

// What a second run compares to skip a submission: a hash of the bytes it
// is given as text (FNV-1a, twice over with two bases: 32 hex digits).
class ChangeHash {
 public:
  void add(std::string_view bytes);
  // A field of its own: its length first, so that fields never run together.
  void field(std::string_view bytes);
  std::string hex() const;

 private:
  uint64_t a_ = 14695981039346656037ull, b_ = 0x6c62272e07bb0142ull;
};

// Adds the tree at path to h: every entry's name relative to it, its type,
// its permission bits and its bytes (a symbolic link's target, never
// followed), in name order.  False when part of it cannot be read.
bool hash_tree(const std::string& path, ChangeHash& h);

// A gradebook field for CSV: as it is, or in double quotes (a quote
// doubled) when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view s);

// What grade was asked, read once: options, request files and points.
struct Settings {
  RunOptions opt;
  std::string program = "run";
  std::optional<std::string> build;
  double build_timeout = 300;
  std::string points_path;
  std::string out = "grades";
  double hunt = 0;
  bool again = false;
  std::string subs_dir;
  std::vector<std::string> files;     // the request files as given
  std::vector<std::string> contents;  // ... and their bytes, read once
  std::vector<Points> points;
  std::string self;       // this program, for hunt
  std::string tmp_root;   // the private copies of submissions for --build
  std::string suite_hash; // the request files, points and everything else that decides a score
  int token_read = -1, token_write = -1;  // --jobs, shared by the workers (Runner::share_jobs)
};

// One submission's row of the gradebook.
struct Row {
  std::string name;
  double score = 0, max_score = 0;
  size_t counts[Verdict::kKinds] = {};
  std::string build = "none";
  double seconds = 0;
  std::string files_json = "[]";  // each file's verdict, points and run

  std::string csv() const {
    return csv_field(name) + "," + points_text(score) + "," + points_text(max_score) + "," +
           std::to_string(counts[Verdict::same]) + "," + std::to_string(counts[Verdict::differ]) +
           "," + std::to_string(counts[Verdict::failed]) + "," +
           std::to_string(counts[Verdict::undefined]) + "," + csv_field(build) + "," +
           seconds_text(seconds) + "\n";
  }
  std::string json(bool skipped) const {
    JsonObject o;
    o.text("submission", name)
        .raw("score", points_text(score))
        .raw("max_score", points_text(max_score))
        .number("same", uint64_t{counts[Verdict::same]})
        .number("differ", uint64_t{counts[Verdict::differ]})
        .number("failed", uint64_t{counts[Verdict::failed]})
        .number("undefined", uint64_t{counts[Verdict::undefined]})
        .text("build", build)
        .raw("seconds", seconds_text(seconds))
        .boolean("skipped", skipped)
        .raw("files", files_json);
    return o.str();
  }
  // The state file's lines after the head and the hash: the row's fields.
  std::string state() const {
    std::string s = json_string(name) + "\n" + points_text(score) + " " + points_text(max_score);
    for (const size_t c : counts) s += " " + std::to_string(c);
    return s + " " + seconds_text(seconds) + "\n" + json_string(build) + "\n" + files_json + "\n";
  }
};

// What a submission's directory holds besides its files: the state that
// lets a later run skip it.
inline constexpr const char* kStateFile = ".grade-state";
inline constexpr const char* kStateHead = "ptsim-inspect grade state 1";


// The gradebook's head line.
inline constexpr const char* kCsvHead =
    "submission,score,max_score,same,differ,failed,undefined,build,seconds\n";


// The row kept in a submission's state file when its hash is `hash`.
std::optional<Row> read_state(const std::string& dir, const std::string& hash);

// Grades one submission (in a worker process of its own) and puts its
// directory in place.  Returns 0, 128 + a signal when interrupted (nothing
// put in place) or kStatusTrouble.
int grade_submission(const Settings& s, const std::string& name, const std::string& hash,
                     unsigned jobs);

}  // namespace ptsim::inspect
