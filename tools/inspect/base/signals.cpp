// Ending on a signal or a closed standard output: see signals.h.
#include "base/signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ptsim::inspect {

namespace {

volatile sig_atomic_t g_reader_gone = 0;
// Written by the handler, hence volatile sig_atomic_t. Nothing here sets it back to 0, so a noted
// signal outlives its scope.
volatile sig_atomic_t g_interrupt = 0;

extern "C" void note_interrupt(int sig) { g_interrupt = sig; }

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[3];
int g_scopes = 0;

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

bool reader_gone(int fd, int err) {
  if (fd != STDOUT_FILENO || err != EPIPE) return false;
  g_reader_gone = 1;
  return true;
}

int end_process(int status) {
  if (g_reader_gone == 0) return status;
  ::signal(SIGPIPE, SIG_DFL);
  // A blocked SIGPIPE would only become pending and raise would return, so it is unblocked first.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
  return status;  // not reached
}

InterruptScope::InterruptScope() {
  // Scopes nest: only the outermost installs the handlers, or an inner one would save
  // note_interrupt as the earlier action.
  if (g_scopes++ != 0) return;
  struct sigaction sa{};
  sa.sa_handler = note_interrupt;
  // Interrupted calls that can be restarted go on instead of failing with EINTR, so code has to
  // ask pending_interrupt between steps.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int k = 0; k < 3; ++k) ::sigaction(kInterrupts[k], &sa, &g_before[k]);
}

InterruptScope::~InterruptScope() {
  if (--g_scopes != 0) return;
  for (int k = 0; k < 3; ++k) ::sigaction(kInterrupts[k], &g_before[k], nullptr);
}

int pending_interrupt() { return g_interrupt; }

}  // namespace ptsim::inspect
