// Running ptsim and a candidate on request files in child processes: each
// side in a fresh directory of its own with a private copy of the request
// file, the candidate under limits (and with --sandbox, under bwrap), the
// outputs in unnamed files that neither side's paths lead to.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/escape.h"
#include "base/files.h"
#include "base/inspect.h"
#include "base/options.h"
#include "base/signals.h"
#include "driver/driver.h"
#include "launch/protocol.h"
#include "launch/same_bytes.h"
#include "run/child.h"
#include "run/kept_sandbox.h"
#include "run/fds.h"
#include "run/run_options.h"
#include "run/runner.h"
#include "run/sandbox.h"

#include "run/space.h"

namespace ptsim::inspect {

namespace {

// One running side of one trial.
struct Child {
  pid_t pid = -1;
  size_t trial = 0;
  bool candidate = false;
  Fd report;  // read end of its report pipe
  std::string dir;
  double started = 0;  // now_seconds() when it was started
  int server = -1;     // the kept sandbox it asked for its run, if any
  double deadline = 0;
  bool killed_for_time = false;
};

// How long past the timeout a launcher may take to end its run and report.
constexpr double kLauncherGrace = 2;



// One call of Runner::run: the trials, the children running and the
// blocked signals.  The parent stays single-threaded: it sleeps in
// sigtimedwait until a child ends, a deadline passes or the user
// interrupts, with no signal handler at all.
class RunLoop {
 public:
  RunLoop(std::vector<Trial>& trials, const std::function<bool(size_t)>& done,
          const std::string& exec_path, const std::string& candidate, unsigned jobs,
          Runner::Space& space)
      : trials_(trials), done_(done), exec_path_(exec_path), candidate_(candidate),
        jobs_(jobs), space_(space), limits_(space.limits) {
    sigemptyset(&wait_set_);
    for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&wait_set_, sig);
    ::sigprocmask(SIG_BLOCK, &wait_set_, &old_mask_);
    // A closed standard output must not kill the parent and leave the
    // sides running: the write fails instead, and done() stops.
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  ~RunLoop() {
    while (tokens_ > 0 && space_.token_write >= 0) {
      const size_t held = tokens_;
      give_token();
      if (tokens_ == held) break;
    }
    ::signal(SIGPIPE, old_pipe_);
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs every trial; returns 0 or the interrupting signal.
  int run() {
    // A signal noted since the last run (signals.h) stops this one unstarted.
    if (const int sig = pending_interrupt(); sig != 0) return sig;
    if (now_seconds() >= space_.deadline) return Runner::kOutOfTime;
    // Every request file is read before the first candidate runs, so that
    // none can change a file not yet read.
    for (Trial& t : trials_) load_request(t);
    fill();
    while (!children_.empty()) {
      wait_for_event();
      kill_overdue();
      reap_ended();
    }
    return interrupted_;
  }

 private:
  // Starts trials until --jobs of them run.
  void fill() {
    while (interrupted_ == 0 && active_ < jobs_ && next_ < trials_.size()) {
      if (!take_token()) return;
      start_trial(next_++);
    }
  }

  // A job from the shared pool, if there is one: at once when a trial of
  // this runner is running (its end brings another chance), else waiting
  // for one, or for an interruption.  True without a pool.
  bool take_token() {
    if (space_.token_read < 0) return true;
    for (;;) {
      char c;
      const ssize_t n = ::read(space_.token_read, &c, 1);
      if (n == 1) {
        ++tokens_;
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno != EAGAIN) || active_ > 0) return false;
      pollfd p{space_.token_read, POLLIN, 0};
      ::poll(&p, 1, 100);
      sigset_t pending;
      sigpending(&pending);
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, sig) == 1) {
          siginfo_t info;
          const timespec now{0, 0};
          sigset_t one;
          sigemptyset(&one);
          sigaddset(&one, sig);
          ::sigtimedwait(&one, &info, &now);
          interrupted_ = sig;
          return false;
        }
      }
    }
  }

  // Gives a job back to the shared pool.
  void give_token() {
    if (space_.token_write < 0 || tokens_ == 0) return;
    const char c = 't';
    if (::write(space_.token_write, &c, 1) == 1) --tokens_;
  }

  // Reads trial i's request file into its private copy and starts ptsim.
  void start_trial(size_t i) {
    ++active_;
    Trial& t = trials_[i];
    t.seconds = now_seconds();  // until the trial ends: when it started
    if (!t.request && t.read_error == 0) {
      t.request = private_copy(t.content);
      if (!t.request) t.read_error = errno != 0 ? errno : EIO;
      std::string().swap(t.content);
    }
    if (t.read_error != 0 || !start_ptsim(i)) trial_ended(i);
  }

  // A request file given by path, read into the trial's bytes.
  static void load_request(Trial& t) {
    if (t.request || t.path.empty() || t.read_error != 0) return;
    const int fd = open_request_file(t.path.c_str());
    if (fd < 0) {
      t.read_error = errno != 0 ? errno : EIO;
      return;
    }
    std::string bytes;
    if (!read_all(fd, bytes)) t.read_error = errno;
    ::close(fd);
    t.content = std::move(bytes);
    t.path.clear();
  }

  // ptsim on the private copy, its result and trace and diagnostics going
  // to unnamed files: /proc/self/fd/3 is the request file, 4 the result.
  bool start_ptsim(size_t i) {
    Trial& t = trials_[i];
    for (int k = 0; k < 3; ++k) {
      t.outputs[0][k] = unnamed_file("expected");
      if (!t.outputs[0][k]) return failed_start(t.expected, errno);
    }
    const std::string dir = space_.make_dir(false);
    if (dir.empty()) return failed_start(t.expected, errno);
    ExecPlan p;
    p.path = "/proc/self/exe";
    p.dir = dir.c_str();
    p.fds[0] = t.outputs[0][1].get();
    p.fds[1] = t.outputs[0][2].get();
    p.fds[2] = t.request.get();
    p.fds[3] = t.outputs[0][0].get();
    p.mask = &old_mask_;
    return spawn(i, false, p, {"ptsim-inspect", kRunAsPtsim, "/proc/self/fd/3", "/proc/self/fd/4"},
                 dir, false);
  }

  // The candidate, through the launcher, in its run directory with its own
  // read-only copy of the request file, its outputs cut off at ptsim's
  // longest plus the margin.  Without the sandbox the run directory is one
  // of the runner's; inside it, the sandbox's private one.
  bool start_candidate(size_t i) {
    Trial& t = trials_[i];
    if (!space_.refusal.empty()) {
      t.refused = space_.refusal;
      return false;
    }
    t.candidate_ran = true;
    for (int k = 0; k < 3; ++k) {
      t.outputs[1][k] = unnamed_file("candidate");
      if (!t.outputs[1][k]) return failed_start(t.candidate, errno);
    }
    t.cap = *std::max_element(t.expected_size, t.expected_size + 3) + kOutputMargin;
    ExecPlan p;
    p.fds[0] = t.outputs[1][1].get();
    p.fds[1] = t.outputs[1][2].get();
    p.fds[3] = t.outputs[1][0].get();
    p.mask = &old_mask_;
    if (limits_.sandbox && t.cap <= kKeptRoom) return ask_server(i, p);
    if (limits_.sandbox) {
      const std::string request = std::string(kSandboxRunDir) + "/requests";
      const std::string result = std::string(kSandboxRunDir) + "/result";
      // bwrap reads the request file from its start: a descriptor of its own.
      const Fd request_copy(::open(t.request_path().c_str(), O_RDONLY | O_CLOEXEC));
      if (!request_copy) return failed_start(t.candidate, errno);
      p.path = space_.bwrap.c_str();
      p.dir = "/";
      p.fds[4] = request_copy.get();
      p.own_userns = space_.plan.as_nobody;
      return spawn(i, true, p,
                   sandbox_argv(space_.bwrap, space_.plan, limits_, t.cap, 5, exec_path_,
                                {candidate_, request, result}, false),
                   "", true);
    }
    const std::string dir = space_.make_dir(true);
    if (dir.empty()) return failed_start(t.candidate, errno);
    const std::string request = dir + "/requests", result = dir + "/result";
    const int copy =
        ::open(request.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    const bool copied = copy >= 0 && copy_from_start(t.request.get(), copy);
    const int err = errno;
    if (copy >= 0) ::close(copy);
    if (!copied) {
      remove_tree(dir);
      return failed_start(t.candidate, err);
    }
    p.path = space_.launcher.c_str();
    p.dir = dir.c_str();
    std::vector<std::string> argv =
        launcher_args(space_.launcher, "run", 0, limits_, t.cap, false, exec_path_);
    argv.insert(argv.end(), {candidate_, request, result});
    return spawn(i, true, p, argv, dir, true);
  }

  // The candidate's run in a kept sandbox: an idle one, or a new one while
  // fewer than --jobs are kept.  A small child of this process hands it the
  // run and waits for its report, so that the run is one more child here.
  bool ask_server(size_t i, ExecPlan& p) {
    Trial& t = trials_[i];
    std::vector<KeptSandbox>& servers = space_.servers;
    size_t which = 0;
    while (which < servers.size() && (servers[which].busy || servers[which].pid < 0)) ++which;
    if (which == servers.size()) {
      // A slot whose sandbox is gone, once no run there is left to end.
      which = 0;
      while (which < servers.size() && (servers[which].pid >= 0 || servers[which].busy)) ++which;
      if (which == servers.size()) servers.emplace_back();
      if (!start_kept(servers[which], space_.bwrap, space_.plan, limits_, exec_path_,
                      candidate_, old_mask_)) {
        return failed_start(t.candidate, errno);
      }
    }
    KeptSandbox& v = servers[which];
    const Fd request(::open(t.request_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!request) return failed_start(t.candidate, errno);
    launch::TrialMessage m;
    m.fsize = t.cap;
    m.tmp_bytes = (limits_.disk_mib << 20) + t.cap;
    const int fds[4] = {request.get(), p.fds[0], p.fds[1], p.fds[3]};
    Child c;
    c.pid = ask_kept(v, m, fds, old_mask_, c.report);
    if (c.pid < 0) return failed_start(t.candidate, errno);
    v.busy = true;
    c.trial = i;
    c.candidate = true;
    c.started = now_seconds();
    c.server = static_cast<int>(which);
    c.deadline = c.started + limits_.timeout + kLauncherGrace;
    children_.push_back(std::move(c));
    return true;
  }

  // A kept sandbox's run is over: free for the next, or ended when the run
  // did not end as it should (its report missing, its time past).
  void server_done(const Child& c, bool sound) {
    if (c.server < 0 || static_cast<size_t>(c.server) >= space_.servers.size()) return;
    KeptSandbox& v = space_.servers[static_cast<size_t>(c.server)];
    v.busy = false;
    if (!sound) end_kept(v);
  }

  static bool failed_start(RunEnd& end, int err) {
    end = RunEnd{RunEnd::not_started, err};
    return false;
  }

  bool spawn(size_t i, bool candidate, ExecPlan& p, const std::vector<std::string>& words,
             const std::string& dir, bool report_at_3) {
    Child c;
    c.pid = start_child(p, words, c.report, report_at_3);
    if (c.pid < 0) {
      remove_tree(dir);
      return failed_start(candidate ? trials_[i].candidate : trials_[i].expected, errno);
    }
    c.trial = i;
    c.candidate = candidate;
    c.started = now_seconds();
    c.dir = dir;
    // The launcher keeps the candidate's time; this is for a launcher that
    // does not end.
    c.deadline = c.started + limits_.timeout + (candidate ? kLauncherGrace : 0);
    children_.push_back(std::move(c));
    return true;
  }

  // Trial i is over: handed on, then its files closed.
  void trial_ended(size_t i) {
    --active_;
    give_token();
    trials_[i].seconds = now_seconds() - trials_[i].seconds;
    if (interrupted_ == 0 && !done_(i)) {
      interrupted_ = Runner::kStopped;
      for (const Child& c : children_) kill_side(c.pid);
    }
    Trial& t = trials_[i];
    t.request.reset();
    for (auto& side : t.outputs) {
      for (Fd& fd : side) fd.reset();
    }
    fill();  // at once, not after the other trials that ended with this one
  }

  // ptsim has ended: its outputs are sealed and measured, then the
  // candidate runs.
  void ptsim_ended(size_t i) {
    Trial& t = trials_[i];
    for (int k = 0; k < 3; ++k) {
      seal(t.outputs[0][k].get());
      t.expected_size[k] = file_size(t.outputs[0][k].get());
    }
    if (t.expected.kind != RunEnd::exited || !start_candidate(i)) trial_ended(i);
  }

  // The candidate has ended: the launcher has copied its result (a regular
  // file only, at most the cut-off); without the sandbox, its copy of the
  // request file is checked and its directory removed.
  void candidate_ended(size_t i, const std::string& dir) {
    Trial& t = trials_[i];
    if (result_kind_ == 0 || result_kind_ == 3) t.outputs[1][0].reset();
    t.result_unreadable = result_kind_ == 3;
    for (int k = 0; k < 3; ++k) {
      t.cut[k] = t.outputs[1][k] && file_size(t.outputs[1][k].get()) >= t.cap;
    }
    // A cut output is what the verdict names first, whatever else the run hit.
    if (t.record.ran && (t.cut[0] || t.cut[1] || t.cut[2])) t.record.limit = Limit::output;
    if (!dir.empty()) {
      t.request_changed = !launch::same_bytes_at((dir + "/requests").c_str(), t.request.get());
    }
    trial_ended(i);
  }

  // Sleeps until a signal arrives or the nearest deadline passes; on an
  // interruption kills every side still running.
  void wait_for_event() {
    double nearest = space_.deadline;
    for (const Child& c : children_) nearest = std::min(nearest, c.deadline);
    const double wait = std::max(0.0, nearest - now_seconds());
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    const int sig = ::sigtimedwait(&wait_set_, nullptr, &ts);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      interrupted_ = sig;
      for (const Child& c : children_) kill_side(c.pid);
    } else if (interrupted_ == 0 && now_seconds() >= space_.deadline) {
      interrupted_ = Runner::kOutOfTime;
      for (const Child& c : children_) kill_side(c.pid);
    }
  }

  // Kills the sides whose time is up (and a kept sandbox that holds one).
  void kill_overdue() {
    const double t = now_seconds();
    for (Child& c : children_) {
      if (!c.killed_for_time && t >= c.deadline) {
        c.killed_for_time = true;
        kill_side(c.pid);
        // Its sandbox is ended and its slot free now: when this child is
        // reaped, a sandbox started there since is none of its business.
        if (c.server >= 0) server_done(c, false);
        c.server = -1;
      }
    }
  }

  // Reaps every child that has ended.  Its session is killed while the
  // child is still a zombie, so its id cannot have been reused: anything
  // it left running in it goes with it.
  void reap_ended() {
    for (;;) {
      siginfo_t info;
      info.si_pid = 0;
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
      const pid_t pid = info.si_pid;
      ::kill(-pid, SIGKILL);
      kill_strays(pid);
      int st = 0;
      rusage ru{};
      while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
      }
      const auto it = std::find_if(children_.begin(), children_.end(),
                                   [pid](const Child& c) { return c.pid == pid; });
      if (it == children_.end()) {
        // A kept sandbox that ended by itself: never signalled again.
        for (KeptSandbox& v : space_.servers) {
          if (v.pid == pid) v.pid = -1;
        }
        continue;
      }
      Child c = std::move(*it);
      children_.erase(it);
      Trial& t = trials_[c.trial];
      (c.candidate ? t.candidate : t.expected) = how_it_ended(c, st, ru, t);
      if (interrupted_ != 0) {
        remove_tree(c.dir);
        continue;
      }
      if (!c.candidate) {
        remove_tree(c.dir);
        ptsim_ended(c.trial);
      } else {
        candidate_ended(c.trial, c.dir);
        remove_tree(c.dir);
      }
    }
  }

  // Ends every child of this process that is none of the sides (but the
  // one just ended): what a killed launcher left behind comes here, as
  // this process is the reaper of its orphans.
  void kill_strays(pid_t ended) {
    char path[64], buf[4096];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return;
    buf[n] = '\0';
    for (char* s = buf; *s != '\0';) {
      char* end = nullptr;
      const long pid = std::strtol(s, &end, 10);
      if (end == s) break;
      s = end;
      if (pid == ended) continue;
      const bool ours =
          std::any_of(children_.begin(), children_.end(),
                      [pid](const Child& c) { return c.pid == pid; }) ||
          std::any_of(space_.servers.begin(), space_.servers.end(),
                      [pid](const KeptSandbox& v) { return v.pid == pid; });
      if (!ours) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

  // A reaped child's end, from its wait status and its report pipe: for
  // the candidate, the launcher's report (also the run's record).
  RunEnd how_it_ended(const Child& c, int st, const rusage& ru, Trial& t) {
    launch::Report r;
    const bool reported = ::read(c.report.get(), &r, sizeof r) == sizeof r;
    result_kind_ = 0;
    if (c.server >= 0) server_done(c, reported && r.kind != launch::setup_failed);
    if (!c.candidate) {
      if (reported && r.kind == launch::setup_failed) return RunEnd{RunEnd::not_started, r.code};
      if (c.killed_for_time) return RunEnd{RunEnd::timed_out, 0};
      if (WIFSIGNALED(st)) return RunEnd{RunEnd::signaled, WTERMSIG(st)};
      return RunEnd{RunEnd::exited, WEXITSTATUS(st)};
    }
    RunRecord& rec = t.record;
    rec.ran = true;
    rec.wall_seconds = now_seconds() - c.started;
    rec.cpu_seconds =
        static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    rec.peak_kib = ru.ru_maxrss;
    if (c.killed_for_time) {
      rec.limit = Limit::timeout;
      rec.signaled = true;
      rec.code = SIGKILL;
      return RunEnd{RunEnd::timed_out, 0};
    }
    if (!reported || r.kind < launch::exited || r.kind > launch::setup_failed) {
      return RunEnd{RunEnd::no_report, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
    }
    if (r.kind == launch::setup_failed) {
      r.why[sizeof r.why - 1] = '\0';
      t.refused = std::string("ptsim-inspect could not run the candidate: ") + r.why + ": " +
                  std::strerror(r.code);
      return RunEnd{RunEnd::no_report, r.code};
    }
    result_kind_ = r.result;
    if (r.request_changed != 0) t.request_changed = true;
    rec.wall_seconds = static_cast<double>(r.wall_usec) * 1e-6;
    rec.cpu_seconds = static_cast<double>(r.cpu_usec) * 1e-6;
    rec.peak_kib = r.peak_kib;
    t.peak_kib = r.peak_kib;
    static const Limit kHit[] = {Limit::none, Limit::timeout, Limit::cpu,
                                 Limit::memory, Limit::disk, Limit::procs};
    if (r.limit >= 0 && r.limit <= launch::procs) rec.limit = kHit[r.limit];
    switch (r.kind) {
      case launch::exited: rec.code = r.code; return RunEnd{RunEnd::exited, r.code};
      case launch::signaled:
        rec.signaled = true;
        rec.code = r.code;
        return RunEnd{RunEnd::signaled, r.code};
      case launch::timed_out:
        rec.signaled = true;
        rec.code = r.code;
        return RunEnd{RunEnd::timed_out, 0};
      default:
        rec.ran = false;
        if (limits_.sandbox) {
          t.refused = "the candidate could not start " + escaped(exec_path_) +
                      " inside the sandbox: " + std::strerror(r.code);
        }
        return RunEnd{RunEnd::not_started, r.code};
    }
  }

  std::vector<Trial>& trials_;
  const std::function<bool(size_t)>& done_;
  const std::string& exec_path_;
  const std::string& candidate_;
  size_t jobs_;
  Runner::Space& space_;
  const Limits& limits_;
  sigset_t wait_set_;
  sigset_t old_mask_;
  sighandler_t old_pipe_;
  std::vector<Child> children_;
  size_t next_ = 0;
  size_t active_ = 0;
  int interrupted_ = 0;
  int32_t result_kind_ = 0;  // the launcher's word on the result just reaped
  size_t tokens_ = 0;        // jobs taken from the shared pool and not given back
};

}  // namespace

int Runner::run(std::vector<Trial>& trials, const std::function<bool(size_t)>& done) {
  RunLoop loop(trials, done, exec_path_, candidate_, jobs_, *space_);
  return loop.run();
}

}  // namespace ptsim::inspect
