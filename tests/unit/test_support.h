// Helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "page_table/page_table.h"

// For its lifetime, the trace goes to `trace` and the diagnostics to `diag`;
// afterwards both streams are what they were.
class StreamRedirect {
 public:
  StreamRedirect(ptsim::OutStream& trace, ptsim::OutStream& diag)
      : saved_out_(ptsim::global_out), saved_err_(ptsim::global_err) {
    ptsim::global_out = &trace;
    ptsim::global_err = &diag;
  }
  ~StreamRedirect() {
    ptsim::global_out = saved_out_;
    ptsim::global_err = saved_err_;
  }
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;

 private:
  ptsim::OutStream* saved_out_;
  ptsim::OutStream* saved_err_;
};

// Every entry of t, lv0 then lv1 then lv2: equal snapshots mean nothing changed.
inline std::vector<uint64_t> snapshot(const ptsim::PageTable& t) {
  std::vector<uint64_t> v;
  for (int i = 0; i < ptsim::LV0_ENTRIES; ++i) v.push_back(t.lv0_at(i).raw);
  for (int i = 0; i < ptsim::LV1_ENTRIES; ++i) v.push_back(t.lv1_at(i).raw);
  for (int i = 0; i < ptsim::LV2_ENTRIES; ++i) v.push_back(t.lv2_at(i).raw);
  return v;
}
