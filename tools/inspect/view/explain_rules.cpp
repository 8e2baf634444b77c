// The sentences of the rules with the request's values in place, and the
// rule a message names.
#include "view/explain_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "format/diagnostics.h"
#include "format/ops.h"
#include "format/trace.h"
#include "replay/entries.h"
#include "replay/refusal_text.h"

namespace ptsim::inspect::rule_book {

// Turns rule templates into finished sentences and message lines back into rule numbers. fill
// expands a template from a Params whose strings the caller has already formatted, while
// rule_of_message searches kRules in table order. The remaining functions word entries and access
// flags, with describe building on entry_name and entry_name on level_name. Nothing here keeps
// state between calls.
std::string fill(const char* says, const Params& p) {
  std::string out;
  for (const char* c = says; *c != '\0'; ++c) {
    if (*c != '{') {
      out += *c;
      continue;
    }
    const char* end = c + 1;
    while (*end != '}' && *end != '\0') ++end;
    const std::string_view name(c + 1, static_cast<size_t>(end - c - 1));
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"op", &p.op},       {"size", &p.size},   {"va", &p.va},         {"pid", &p.pid},
        {"i1", &p.i1},       {"index", &p.index}, {"frame", &p.frame},   {"prev", &p.prev},
        {"flags", &p.flags}, {"first", &p.first}, {"needed", &p.needed}, {"level", &p.level},
        {"bits", &p.bits},   {"why", &p.why},     {"entry", &p.entry},   {"old", &p.old},
        {"now", &p.now},     {"what", &p.what}};
    for (const auto& [n, v] : fields) {
      // A name that matches no field adds nothing, so a misspelt placeholder vanishes from the
      // sentence without an error.
      if (n == name) out += *v;
    }
    // With no closing brace, end is at the terminator; stepping back one lets the loop's ++c land
    // on it instead of running past the string.
    c = *end == '\0' ? end - 1 : end;
  }
  return out;
}

// The rule a message line names, or -1.  Numbered refusals are written in
// the trace stream's current base, so their number is matched in either.
int rule_of_message(std::string_view line) {
  for (int r = 0; r < kRuleCount; ++r) {
    const std::string_view key = kRules[r].key;
    // These keys are labels for silent failures or patterns such as "... err -N", not text that a
    // line could be matched against.
    if (kRules[r].stream == Stream::none) continue;
    const size_t colon = key.find(':');
    const size_t error = key.find(" ERROR.");
    if (error == std::string_view::npos || key.starts_with("ERROR")) {
      if (line.starts_with(key)) return r;
      continue;
    }
    // name:NUMBER ERROR.
    const std::string_view name = key.substr(0, colon + 1);
    // A mismatch moves on to the next rule, since several rules may share a name and differ only
    // in number.
    if (!line.starts_with(name)) continue;
    const size_t end = line.find(" ERROR.", name.size());
    if (end == std::string_view::npos) continue;
    const std::string_view digits = line.substr(name.size(), end - name.size());
    unsigned number = 0;
    std::from_chars(key.data() + colon + 1, key.data() + error, number);
    char dec[16], hex[16];
    std::snprintf(dec, sizeof dec, "%u", number);
    std::snprintf(hex, sizeof hex, "%x", number);
    // The digits are compared as text, so 326 matches "326" or "146", but not a prefixed or
    // zero-padded form.
    if (digits == dec || digits == hex) return r;
  }
  return -1;
}

// Any level other than 0 or 1 is named lv2.
const char* level_name(int level) { return level == 0 ? "lv0" : level == 1 ? "lv1" : "lv2"; }

std::string entry_name(int level, uint64_t index) {
  return std::string(level_name(level)) + "[" + std::to_string(index) + "]";
}

// Words follow the order of kinds; with none of the four bits set the result is empty.
std::string needed_of(int32_t bits) {
  std::string out;
  const std::pair<int32_t, const char*> kinds[] = {
      {ACCESS_ERR_READ, "r (a read)"},
      {ACCESS_ERR_WRITE, "w (a write)"},
      {ACCESS_ERR_EXEC, "x (an instruction fetch)"},
      {ACCESS_ERR_USER, "u (an access in user mode)"}};
  for (const auto& [bit, what] : kinds) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += " and ";
    out += what;
  }
  return out;
}

std::string describe(int level, uint64_t index, uint64_t raw) {
  std::string s = entry_name(level, index) + " ";
  // Only an all-zero entry is called empty; one with v clear but other bits set still shows its
  // frame and flags.
  if (raw == 0) return s + "0 (empty)";
  return s + hex_of(raw) + " (" + kind_name(kind_of(level, raw)) + ", frame " +
         hex_of(PageTableEntry{raw}.ppn()) + ", flags " + flag_letters(raw) + ")";
}

}  // namespace ptsim::inspect::rule_book
