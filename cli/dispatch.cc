/*
 * Picks the routine for a parsed command by visiting the variant in `Cli`. The routines come in as
 * a table: `program_handlers` fills it with the real ones, and a caller may pass its own.
 */
#include "cli/dispatch.h"

#include <type_traits>

#include "cli/check_command.h"
#include "cli/init_command.h"
#include "cli/rules_command.h"
#include "cli/server_command.h"
#include "cli/watch_command.h"

namespace ostrivel::cli {

CommandHandlers program_handlers() {
  CommandHandlers handlers;
  handlers.check = run_check;
  handlers.watch = run_watch;
  handlers.server = run_server;
  handlers.init = run_init;
  handlers.rules = run_rules;
  handlers.explain = run_explain;
  return handlers;
}

CommandResult dispatch(const Cli& cli, const CommandHandlers& handlers) {
  return std::visit(
      [&handlers](const auto& args) -> CommandResult {
        using Args = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Args, CheckArgs>) {
          // Tested first, so a watch run gets the bare arguments and no selection is worked out
          // for it.
          if (args.watch) return handlers.watch(args);
          return handlers.check(args, selection_of(args));
        } else if constexpr (std::is_same_v<Args, ServerArgs>) {
          return handlers.server(args);
        } else if constexpr (std::is_same_v<Args, InitArgs>) {
          return handlers.init(args);
        } else if constexpr (std::is_same_v<Args, RulesArgs>) {
          return handlers.rules(args);
        } else {
          // Only `ExplainArgs` is left here. A new alternative would also land in this branch and
          // fail to compile unless `explain` accepted it.
          return handlers.explain(args);
        }
      },
      cli.command);
}

}  // namespace ostrivel::cli
