#pragma once
/// Module resolution and loading for rule code: the `ostrivel` product module, the built-in
/// `ostrivel/<name>` modules and relative files inside the rules root, with the map of every
/// module source the loader supplied.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/os_error.h"
#include "core/result.h"
#include "js/typescript.h"

namespace ostrivel::js {

/// The built-in module lookup: the TypeScript source of `ostrivel/<name>` by its name, or
/// nothing. Stateless and callable from any thread.
using BuiltinLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

struct ModuleRecord;

/// What every sandbox's resolver and loader receive.
struct ModuleSource {
  /// The canonical (absolute, links resolved) project root; every project module lies in it.
  std::filesystem::path rules_root;
  BuiltinLookup builtin_source;
  /// The built-in modules' JavaScript, stripped when the program was built; where it gives
  /// nothing, the loader strips the source itself.
  BuiltinLookup builtin_javascript;
  /// What an earlier sandbox resolved and loaded. When set, the loader answers from it alone:
  /// every import resolves to the name it resolved to there and every module has the text it
  /// had there, whatever the files say now; an import it does not hold is refused. Every
  /// sandbox of a run so evaluates exactly the texts that loading the project read.
  std::shared_ptr<const ModuleRecord> recorded = nullptr;
};

/// The product module's fixed text.
inline constexpr std::string_view kProductModuleSource =
    "\n    export function defineRule(rule) { return rule; }\n"
    "    export function defineConfig(config) { return config; }\n";

/// Orders module names as paths, component by component: a root sorts before a name, names
/// compare bytewise, a leading part sorts first ("/r/a/b.ts" < "/r/a-b.ts" < "ostrivel").
struct ModulePathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

/// Module name to the JavaScript text the loader compiled for it.
using ModuleSourceMap = std::map<std::string, std::string, ModulePathLess>;

/// What one sandbox's loader did: each import it resolved (importer, specifier) with the
/// module name that gave, and each module's JavaScript text.
struct ModuleRecord {
  std::map<std::pair<std::string, std::string>, std::string> resolutions;
  ModuleSourceMap texts;
};

/// Why a module is not resolved or not loaded; `message()` is its display text.
struct ModuleError {
  struct PackageImport {
    std::string specifier;
  };
  struct OutsideRules {
    std::string specifier;
  };
  struct NotFound {
    std::string specifier;
    std::string tried;
  };
  struct Read {
    std::string path;
    std::string error;
  };
  /// An import that the record a sandbox replays does not hold.
  struct NotRecorded {
    std::string specifier;
  };
  std::variant<PackageImport, OutsideRules, NotFound, Read, NotRecorded> kind;

  std::string message() const;
};

/// The module name an import of `specifier` from the module named `importer` (possibly
/// empty) resolves to; with a record, the name it resolved to there.
Result<std::string, ModuleError> resolve_module(const ModuleSource& source,
                                                std::string_view importer,
                                                std::string_view specifier);

/// The canonical path of the first existing candidate for the normalised `path` (itself, with
/// each extension ts, tsx, js, jsx, mjs, then each index file), or why there is none. A module
/// extension that `path` already has (ts, tsx, js, jsx, mjs, cjs, mts, cts) is replaced; any
/// other (`no-debugger.rule`) is kept and the extension added after it.
Result<std::filesystem::path, ModuleError> module_candidates(
    const std::filesystem::path& rules_root, std::string_view specifier,
    const std::filesystem::path& path);

/// The JavaScript text of the module `name` (a resolver result): the product module, a
/// stripped built-in, or a project file, stripped when its extension is ts, tsx, mts or cts;
/// with a record, the text it had there.
Result<std::string, ModuleError> module_text(const ModuleSource& source, const Grammars& grammars,
                                             std::string_view name);

}  // namespace ostrivel::js
