#pragma once

// The built-in rule library: the TypeScript sources of the `ostrivel/<name>` modules, compiled
// into the program from builtin-rules/modules/ and never read from disk at run time, each with
// its JavaScript (the types stripped at build time).

#include <optional>
#include <span>
#include <string_view>

namespace ostrivel::builtin_rules {

/// One built-in module: its name (the text after "ostrivel/"), its TypeScript source and that
/// source with the types stripped, as the module loader would strip it.
struct BuiltinModule {
  std::string_view name;
  std::string_view source;
  std::string_view javascript;
};

/// Every built-in module, in bytewise order of the names. The texts live as long as the program.
std::span<const BuiltinModule> builtin_modules();

/// The source of the built-in module whose name equals `name` exactly (case-sensitive, no
/// trimming, no extension handling), or nothing. Stateless: any thread may call it.
std::optional<std::string_view> builtin_source(std::string_view name);

/// The JavaScript of the built-in module `name`, found as `builtin_source` finds its source.
std::optional<std::string_view> builtin_javascript(std::string_view name);

}  // namespace ostrivel::builtin_rules
