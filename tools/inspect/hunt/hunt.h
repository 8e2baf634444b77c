// hunt's state: the groups of faults found so far, and the steps of a hunt
// (the directory of groups, the trials, the generating loop, the summary).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/signals.h"
#include "cover/corners.h"
#include "hunt/hunt_signature.h"
#include "hunt/reduce.h"
#include "judge/judge.h"
#include "run/run_options.h"
#include "run/runner.h"

namespace ptsim::inspect {

// One signature a trial shows, with what a reduction must keep.
struct Finding {
  std::string signature;
  Output output = Output::status;
  bool failed = false;  // the candidate failed: no output differs
  uint64_t cut = 0;
};

// Where the tables of a reduced file first differ: its request line after
// which, with the probes appended, the two sides' tables differ.
struct Trigger {
  uint64_t line_no = 0;  // in reduced.req
  std::string text;
  int op_type = 0;
  std::vector<EntryDifference> entries;
};

// One fault: the first file that showed it, reduced.
struct Group {
  int number = 0;
  std::string signature;  // the raw signature of its first file
  std::string key;        // what groups are matched by: the trigger's signature, or signature
  std::map<std::string, uint64_t> absorbed;  // every raw signature it holds, with its files
  std::optional<Trigger> trigger;
  std::string where;      // the report's part on where the tables first differ
  std::string kept;       // outputs of reduced.req kept for the next save, "" when none
  std::string refined;    // the op_types of the reduced file
  std::string dir;        // its directory under DIR, "" until saved
  std::string profile;
  uint64_t seed = 0, lines = 0;
  std::vector<std::string> reduced;
  // reduced.req's prefix up to the trigger reduced again, with "the probes
  // after it show the trigger's key" as the test; empty when not made.
  std::vector<std::string> trigger_reduced;
  std::string reduced_note;  // "" when reduced to its end, otherwise why not
  std::string report;
  uint64_t files = 0;   // files of this run that showed it
  enum State { found, still_fails, fixed } state = found;
  bool earlier = false;  // loaded from DIR
};

struct Hunt {
  RunOptions opt;
  double time = 60;
  double reduce_time = kDefaultReduceSeconds;
  uint64_t max_files = 0;  // 0: no limit
  std::vector<std::string> profiles{"edges"};
  uint64_t lines = 300;
  uint64_t first_seed = 0;
  bool random_seed = true;  // no --seed: first_seed drawn at random
  std::string dir;
  bool cover = false;
  // With --cover: for each corner, the generated files that reached it.
  std::vector<uint64_t> corner_files = std::vector<uint64_t>(kCornerCount, 0);

  std::string exec_path;
  std::unique_ptr<Runner> runner;
  double start = 0, deadline = 0;
  std::vector<Group> groups;
  std::map<std::string, size_t> by_signature;
  uint64_t files = 0, failing = 0;
  std::string stopped_by = "time";
  bool trouble = false;  // ptsim itself failed, or DIR could not be written
  double last_progress = 0;

  int interrupt = 0;  // the signal that stopped a run
  bool interrupted() const { return interrupt != 0 || pending_interrupt() != 0; }

  void progress(bool force);

  // ---- DIR -----------------------------------------------------------------

  bool check_dir();

  // The group line of DIR/NAME/group: "key: value" lines.
  std::string group_file(const Group& g) const;

  static size_t request_count(const std::vector<std::string>& lines);

  // Writes the group's directory anew, whole.
  bool save(Group& g);

  // Reads the groups an earlier hunt kept in DIR.
  void load();

  // ---- Trials --------------------------------------------------------------

  // Runs contents, judging each in detail in done; false when the run
  // stopped (time, interruption, ptsim's failure: see stopped_by/trouble).
  bool run_batch(std::vector<Trial>& trials,
                 const std::function<void(size_t, const Verdict&)>& judged);

  // Takes run()'s result; false when the hunt must stop.
  bool stop_reason(int sig);

  // Runs the saved reduced files again: each group fails still or is fixed.
  bool regression();

  // Finds the trigger of g's reduced file (runs every prefix with each
  // probe set), sets g.trigger, g.key and g.where.  False when the hunt must
  // stop.
  bool localize(Group& g);

  // Reduces g's reduced file up to its trigger keeping the trigger's key
  // after the probes, into g.trigger_reduced, and says in g.where how small
  // it came and whether it shows a difference without the probes.  False
  // when the hunt must stop.
  bool reduce_to_trigger(Group& g);

  // The group whose key is key, or groups.size().
  size_t group_with_key(const std::string& key) const;

  // Reduces the file that first showed a new signature and saves its group.
  // False when the hunt must stop.
  bool new_group(const std::string& content, const std::string& profile, uint64_t seed,
                 const Finding& f, const Verdict& v, const Trial& t, bool reduce);

  // ---- The hunt --------------------------------------------------------------

  int run();

  // Writes the request file gen writes for profile and seed into content.
  bool generate(const std::string& profile, uint64_t seed, std::string& content);
  // Counts the corners the request file open at fd reaches.
  bool count_corners(int fd);

  // ---- The summary -------------------------------------------------------------

  // With --cover: how many corners the generated files reached, and the
  // names of those none reached.
  size_t corners_reached(std::vector<const char*>& missing) const;

  std::string cover_text() const;

  std::string state_text(const Group& g) const;

  std::string tail_text() const;

  std::string summary_text() const;

  std::string summary_json() const;
};

// The marker of the part of a group's report that says where its tables
// first differ, and the differing entries it names at most.
inline constexpr char kWhereHead[] = "where the tables first differ: ";
inline constexpr size_t kShownEntries = 6;
// The lines of ptsim's explanation of the trigger a report holds at most.
inline constexpr size_t kExplainedLines = 40;
// The file of a group's folder reduced with its trigger as the test.
inline constexpr char kTriggerReduced[] = "reduced-trigger.req";
// The file of a group's folder naming the trigger's entries for html's
// --entries.
inline constexpr char kEntriesFile[] = "entries.txt";

// Runs this program with args (its subcommand first) in dir ("" for the
// current one), its standard input from input (-1 for none), its standard
// output into out (the first max_bytes of it; nullptr to drop it) and its
// standard error dropped.  True when it exited with status 0.
bool run_this_program(const std::string& dir, const std::vector<std::string>& args, int input,
                      std::string* out, size_t max_bytes = 1 << 16);

}  // namespace ptsim::inspect
