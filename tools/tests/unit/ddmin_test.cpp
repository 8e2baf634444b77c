// ddmin: what it keeps still has the property, and no single item of it
// can go; batches of any size find the same set.
#include "hunt/ddmin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace ptsim::inspect {
namespace {

using Property = std::function<bool(const std::vector<size_t>&)>;

// Reduces c in place through ddmin, answering each batch by applying p to its tries one after
// another. All tries of a batch are evaluated, even after one has passed, and each adds to *tests,
// so the caller must set the counter to zero first.
DdminEnd run_ddmin(std::vector<size_t>& c, size_t jobs, const Property& p, size_t* tests) {
  const auto keeps = [&](const std::vector<std::vector<size_t>>& tries, std::vector<bool>& ok) {
    EXPECT_LE(tries.size(), jobs);
    ok.clear();
    for (const std::vector<size_t>& t : tries) {
      EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
      ok.push_back(p(t));
      ++*tests;
    }
    // True says the whole batch was answered, with one entry in ok per try, in the same order.
    return true;
  };
  return ddmin(c, jobs, keeps, [](size_t) {});
}

// The order of t does not matter, and an empty items list holds for every t.
bool has_all(const std::vector<size_t>& t, std::initializer_list<size_t> items) {
  return std::all_of(items.begin(), items.end(),
                     [&](size_t i) { return std::find(t.begin(), t.end(), i) != t.end(); });
}

TEST(Ddmin, KeepsAOneMinimalSetThatHasTheProperty) {
  const struct {
    const char* name;
    size_t items;
    Property p;
    std::vector<size_t> expected;
  } cases[] = {
      {"one item", 100, [](const auto& t) { return has_all(t, {37}); }, {37}},
      {"two far apart", 64, [](const auto& t) { return has_all(t, {0, 63}); }, {0, 63}},
      {"three adjacent", 10, [](const auto& t) { return has_all(t, {4, 5, 6}); }, {4, 5, 6}},
      {"the empty set", 9, [](const auto&) { return true; }, {}},
      {"all of them", 5, [](const auto& t) { return t.size() == 5; }, {0, 1, 2, 3, 4}},
      // Not monotone: any 3 items do, so ddmin ends on some 3, each needed.
      {"any three", 20, [](const auto& t) { return t.size() >= 3; }, {}},
  };
  for (const auto& c : cases) {
    // 16 jobs exceed the 5 and 10 items of the smaller cases, so a batch may have more room than
    // there are items.
    for (const size_t jobs : {1u, 3u, 16u}) {
      std::vector<size_t> set(c.items);
      for (size_t i = 0; i < set.size(); ++i) set[i] = i;
      size_t tests = 0;
      ASSERT_EQ(run_ddmin(set, jobs, c.p, &tests), DdminEnd::done) << c.name;
      EXPECT_TRUE(c.p(set)) << c.name;
      // Which three items survive is left open, so only the size is compared and expected stays
      // empty.
      if (std::string(c.name) == "any three") {
        EXPECT_EQ(set.size(), 3u) << c.name;
      } else {
        EXPECT_EQ(set, c.expected) << c.name << " jobs " << jobs;
      }
      // One-minimal: without any single item the property is gone.
      for (size_t k = 0; k < set.size(); ++k) {
        std::vector<size_t> without = set;
        without.erase(without.begin() + static_cast<long>(k));
        EXPECT_FALSE(c.p(without)) << c.name << " without " << set[k];
      }
      // The bound is quadratic in the starting size: 5 items allow at most 28 tests, 100 items at
      // most 10003.
      EXPECT_LT(tests, c.items * c.items + 4) << c.name;
    }
  }
}

TEST(Ddmin, CutShortKeepsWhatIsKnownToHoldTheProperty) {
  std::vector<size_t> set(32);
  for (size_t i = 0; i < set.size(); ++i) set[i] = i;
  size_t batches = 0;
  const auto keeps = [&](const std::vector<std::vector<size_t>>& tries, std::vector<bool>& ok) {
    // The sixth call returns before ok is touched, so only five batches are ever answered.
    if (++batches == 6) return false;  // interrupted after a first hit
    ok.clear();
    for (const auto& t : tries) ok.push_back(has_all(t, {5, 20}));
    return true;
  };
  EXPECT_EQ(ddmin(set, 2, keeps, [](size_t) {}), DdminEnd::cut_short);
  EXPECT_TRUE(has_all(set, {5, 20}));
  // At least one smaller set must have been adopted within those five batches.
  EXPECT_LT(set.size(), 32u);
}

}  // namespace
}  // namespace ptsim::inspect
