// The runner's private work space, shared by the run loop (run.cpp) and
// the runner's setting up (runner_setup.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "run/kept_sandbox.h"
#include "run/run_options.h"
#include "run/runner.h"
#include "run/sandbox.h"

namespace ptsim::inspect {


// The runner's private work space: a directory under $TMPDIR (or /tmp)
// holding ptsim's run directories and, apart, those of the candidate run
// without the sandbox; the launcher, and with --sandbox bwrap and the plan
// of the sandbox.
struct Runner::Space {
  Limits limits;
  std::string root, ptsim_dirs, candidate_dirs;
  std::string launcher, bwrap;
  SandboxPlan plan;
  std::string refusal;  // every candidate run is refused for this reason
  uint64_t next_dir = 0;
  double deadline = HUGE_VAL;  // run() stops at this time (now_seconds)
  int token_read = -1, token_write = -1;  // the pool of jobs shared with other runners

  // Sandboxes kept for many runs, one per trial running at once.
  std::vector<KeptSandbox> servers;

  ~Space() {
    for (KeptSandbox& v : servers) end_kept(v);
    remove_tree(root);
  }

  // A fresh run directory for one side; "" with errno set on failure.
  std::string make_dir(bool candidate) {
    const std::string dir =
        (candidate ? candidate_dirs : ptsim_dirs) + "/" + std::to_string(next_dir++);
    if (::mkdir(dir.c_str(), 0700) != 0) return "";
    return dir;
  }
};

}  // namespace ptsim::inspect
