// ptsim-inspect grade: a class's submissions, each compared with ptsim on
// the same request files, scored by points, with a gradebook for the grader
// and feedback, JUnit and Gradescope's results.json for each submission.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace ptsim::inspect
