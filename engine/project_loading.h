#pragma once
/// Project loading: a project root and an optional config path turned into the `Project` that
/// a run reads, with every rule that is not off compiled for each of its languages. The one
/// loader of the program: the commands, the servers, the engine's tests and its benchmark all
/// load through it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "engine/project.h"

namespace ostrivel::engine {

/// The config file names looked for in the project root, in the order they are tried.
inline constexpr std::string_view kConfigCandidates[] = {"ostrivel.config.ts", "ostrivel.config.js",
                                                         "ostrivel.config.mjs"};

/// Why a project could not be loaded; `message()` is the whole user-facing text.
class LoadError {
 public:
  explicit LoadError(std::string message) : message_(std::move(message)) {}

  /// Any lower error value with a `message()` text (a `ConfigError` or an `EngineError`): the
  /// message is that text.
  template <typename E>
  requires requires(const E& e) { std::string(e.message()); }
  static LoadError from(const E& error) { return LoadError(std::string(error.message())); }

  const std::string& message() const { return message_; }

  friend bool operator==(const LoadError&, const LoadError&) = default;

 private:
  std::string message_;
};

/// When a load may skip compiling the queries of a ruleset that `.ostrivel/queries` records as
/// compiled by an earlier load.
enum class QueriesMark {
  /// Only with the cache on; the run then records the mark of a ruleset it compiled.
  WithCache,
  /// With the cache off too: for the commands that list rules and check no file, which read the
  /// mark and never write it.
  Read,
};

/// Loads the project at `root` from scratch: the root made canonical, the config found
/// (`config` as given, else the first existing candidate under `root`) and evaluated in a
/// bootstrap sandbox, the four languages registered, the include and exclude sets, every rule's
/// queries and gates compiled, the cache identity and today's date. `root` and `config` are used
/// as given (relative to the working directory; `config` is never joined to `root`). The first
/// failure is returned with its whole user-facing text; nothing is written anywhere.
Result<Project, LoadError> load_project(const std::filesystem::path& root,
                                        const std::optional<std::filesystem::path>& config,
                                        bool use_cache,
                                        QueriesMark queries_mark = QueriesMark::WithCache);

namespace testing {

/// The test harness's seam (`engine/testing_time_limits.h`); the program never calls it. Lifted,
/// every later load gives a day, in place of the time limits that no config chooses: the
/// bootstrap sandbox's fixed 1 s per call and 15 s in all, and the project's per-call timeout
/// and run budget where the config leaves them at their defaults (1 s, 15 s). Memory ceilings,
/// a rule's own `timeout` and any other configured time stay.
void lift_default_time_limits(bool lifted);

}  // namespace testing

}  // namespace ostrivel::engine
