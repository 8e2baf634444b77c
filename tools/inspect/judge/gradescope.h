// Request files as a grader scores them: the points file that weighs them,
// each file's test, and results.json as Gradescope's autograder reads it.
// compare --results-json and grade write it alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "judge/judge.h"

namespace ptsim::inspect {

// Who sees a test, as Gradescope names it.
enum class Visibility { visible, hidden, after_due_date, after_published };
const char* visibility_name(Visibility v);

// A request file's weight: default 1 point, visible.
struct Points {
  double points = 1;
  Visibility visibility = Visibility::visible;
};

// Reads the points file at path for the request files (as given on the
// command line): out[i] is files[i]'s entry.  A line is POINTS VISIBILITY
// REQUEST_FILE (the file the rest of the line, matched against the files
// given as a path: "./a.req" is "a.req"); blank lines and lines starting
// with # are skipped; a file no line names keeps the default.  A number that
// is not a finite decimal of at least 0, an unknown visibility, a file not
// among those given or named twice: false after one error line "SUB:
// --points: PATH line N: ...".
bool read_points(const char* sub, const std::string& path, const std::vector<std::string>& files,
                 std::vector<Points>& out);

// Whether a file's verdict earns its points: the same outputs, or a first
// difference at undefined input (unless strict).
bool passes(const Verdict& v, bool strict);

// What a test's output and a student's feedback say of one file: its report
// (compare's text) with only its first difference, cut to kShownLines lines.
inline constexpr size_t kShownLines = 20;
std::string first_difference_text(const std::string& file, const Verdict& v);

// One test of results.json.
struct GradedTest {
  std::string name;  // the request file as given
  double score = 0, max_score = 0;
  bool passed = false;
  std::string output;
  Visibility visibility = Visibility::visible;
};

// A number of points as JSON and as text: at most six decimals, no trailing
// zeros ("1", "2.5").
std::string points_text(double p);

// results.json in Gradescope's format: score (the sum of the tests'),
// execution_time (seconds), output, visibility ("visible"), and tests, each
// with name, score, max_score, status ("passed" or "failed"), output and
// visibility.  Every string is JSON-escaped whatever it holds.
std::string results_json(const std::vector<GradedTest>& tests, double execution_time,
                         const std::string& output);

}  // namespace ptsim::inspect
