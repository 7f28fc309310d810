#pragma once
/// What every sandbox evaluates to hold a project's config: the path of the config module
/// relative to the rules root, and the synthetic entry module that imports it into the global
/// `__ostrivelConfig`; and the config prelude that turns that export into JSON.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivel::config {

/// A path as text: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// "./" followed by the components of the canonical `config_path` below `rules_root` (already
/// canonical), joined with "/"; nothing when the config path cannot be canonicalised or does
/// not lie inside the root (compared component by component). The root itself gives "./".
std::optional<std::string> relative_to_root(const std::filesystem::path& rules_root,
                                            const std::filesystem::path& config_path);

/// The first component of `path` whose name is not valid UTF-8, as text; nothing when every
/// name is.
std::optional<std::string> first_non_utf8_name(const std::filesystem::path& path);

/// `text` as a single-quoted JavaScript string literal that evaluates to exactly `text`.
std::string js_string_literal(std::string_view text);

/// The entry module's name: the rules root joined with "__ostrivel_entry__.js", as text.
std::string entry_module_name(const std::filesystem::path& rules_root);

/// The entry module's source: imports the default export of `relative_config` (the text given
/// by `relative_to_root`) and stores it in `globalThis.__ostrivelConfig`.
std::string entry_module_source(std::string_view relative_config);

/// A strict script whose completion value is the JSON text of the config's default export,
/// or "null" when that is not an object.
extern const std::string_view kConfigPrelude;

}  // namespace ostrivel::config
