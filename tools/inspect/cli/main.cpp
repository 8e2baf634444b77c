// ptsim-inspect: shows ptsim's page tables after any request line, and tests
// other implementations against ptsim.  main picks the subcommand from the
// table in commands.h; a hidden first argument runs this program as ptsim
// itself (the expected side of a comparison).
#include <string>
#include <string_view>
#include <vector>

#include "base/inspect.h"
#include "base/signals.h"
#include "cli/commands.h"
#include "driver/driver.h"
#include "replay/entries.h"
#include "replay/replay.h"
#include "run/runner.h"

int main(int argc, char** argv) {
  using namespace ptsim::inspect;
  // The expected side of compare and reduce: ptsim itself, with the
  // library's own streams.
  if (argc == 4 && std::string_view(argv[1]) == kRunAsPtsim) {
    char name[] = "ptsim";
    char* ptsim_argv[] = {name, argv[2], argv[3], nullptr};
    return ptsim::ptsim_main(3, ptsim_argv);
  }
  silence_library();
  ignore_sigpipe();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    return usage_error("no subcommand given (" + subcommand_names() + ")",
                       top_level_usage().c_str());
  }
  const std::string_view sub = args.front();
  args.erase(args.begin());
  if (sub == "--help" || sub == "-h") {
    return end_process(emit(top_level_help()) ? kStatusOk : kStatusTrouble);
  }
  if (const Subcommand* command = find_subcommand(sub)) return end_process(command->run(args));
  return usage_error("unknown subcommand: " + quoted(sub) + " (" + subcommand_names() + ")",
                     top_level_usage().c_str());
}
