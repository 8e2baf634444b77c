// How ptsim-inspect ends on a signal or when the reader of its standard
// output goes away: through each subcommand's normal path, so that the
// runner's destructors kill its children and remove its private directory.
#pragma once

namespace ptsim::inspect {

// Called by main before a subcommand: from then on SIGPIPE is ignored, so
// that a write to a closed pipe fails with EPIPE instead of killing the
// process with its children running and its directory left behind.
// Children get the default action back before they start their program.
void ignore_sigpipe();

// Takes a failed write to fd (errno err): true when it was standard output
// whose reader went away (EPIPE), which is no error to report: the
// subcommand only stops.  Remembered for end_process.
bool reader_gone(int fd, int err);

// Called by main with the subcommand's status, once it has returned and
// cleaned up: when standard output's reader went away, ends the process by
// SIGPIPE with its default action, as a tool whose reader went away ends
// (status 141 in a shell); otherwise returns status.
int end_process(int status);

// While one lives, SIGINT, SIGTERM and SIGHUP only note the signal (the
// runner takes them itself while it runs trials): a subcommand that holds
// a Runner stops at its next step and ends through its normal path.
// Outside one, they have their default action (nothing to clean up).
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// The signal noted by an InterruptScope, or 0.  Runner::run returns it at
// once without starting a trial.
int pending_interrupt();

}  // namespace ptsim::inspect
