// Zeller and Hildebrandt's ddmin, over the indices of a list of items:
// shrinks a set that keeps a property until no single item can go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ptsim::inspect {

// How ddmin ended: done, or cut short during its rounds (c then holds what
// is known to keep the property so far), or cut short while trying the
// empty set after them (c then holds the one index left).
enum class DdminEnd { done, cut_short, cut_short_at_empty };

// Shrinks c (item indices, in order) to a subset on which the property
// still holds, from which no single index can be removed without losing it
// (the empty set counts).  keeps(tries, ok) tests a batch of at most `jobs`
// tries, each a list of indices, setting ok[k] for each try that keeps the
// property; it returns false when the run was cut short.  Each round
// tries the chunks, then their complements, in that order, a batch at a
// time; the first that keeps the property is taken.  progress(n) is told
// the count come down to after each batch that found nothing and each
// round.
template <typename Keeps, typename Progress>
DdminEnd ddmin(std::vector<size_t>& c, size_t jobs, const Keeps& keeps,
               const Progress& progress) {
  bool cut_short = false;
  // The index of the first try that keeps the property, SIZE_MAX if none;
  // make_try(k) gives try k.
  const auto first_hit = [&](size_t tries, size_t lines, const auto& make_try) -> size_t {
    for (size_t start = 0; start < tries; start += jobs) {
      const size_t end = std::min(tries, start + jobs);
      std::vector<std::vector<size_t>> batch;
      for (size_t k = start; k < end; ++k) batch.push_back(make_try(k));
      std::vector<bool> ok;
      if (!keeps(batch, ok)) {
        cut_short = true;
        return SIZE_MAX;
      }
      for (size_t k = 0; k < ok.size(); ++k) {
        if (ok[k]) return start + k;
      }
      progress(lines);
    }
    return SIZE_MAX;
  };
  size_t n = 2;
  while (c.size() >= 2) {
    const size_t parts = std::min(n, c.size());
    std::vector<std::vector<size_t>> chunks(parts);
    for (size_t i = 0; i < c.size(); ++i) chunks[i * parts / c.size()].push_back(c[i]);
    // Tries 0..parts-1 are the chunks (none when two chunks are each
    // other's complement), then each chunk's complement.  They are made a
    // batch at a time: all complements at once would take memory quadratic
    // in the number of items.
    const size_t subsets = parts > 2 ? parts : 0;
    auto make_try = [&](size_t k) {
      if (k < subsets) return chunks[k];
      std::vector<size_t> rest;
      for (size_t j = 0; j < parts; ++j) {
        if (j != k - subsets) rest.insert(rest.end(), chunks[j].begin(), chunks[j].end());
      }
      return rest;
    };
    const size_t hit = first_hit(subsets + parts, c.size(), make_try);
    if (cut_short) return DdminEnd::cut_short;
    if (hit != SIZE_MAX) {
      c = make_try(hit);
      n = hit < subsets ? 2 : std::max<size_t>(parts - 1, 2);
    } else if (parts < c.size()) {
      n = std::min(parts * 2, c.size());
    } else {
      break;
    }
    progress(c.size());
  }
  // The property may hold even on the empty set.
  if (c.size() == 1 && first_hit(1, 1, [](size_t) { return std::vector<size_t>{}; }) == 0) {
    c.clear();
  }
  return cut_short ? DdminEnd::cut_short_at_empty : DdminEnd::done;
}

}  // namespace ptsim::inspect
