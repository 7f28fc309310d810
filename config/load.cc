#include "config/load.h"

#include <fmt/format.h>

#include <system_error>

#include "config/entry.h"
#include "config/raw_config.h"
#include "js/intrinsics.h"

namespace ostrivel::config {

Result<void, js::JsError> evaluate_config_entry(js::Sandbox& sandbox,
                                                const std::filesystem::path& rules_root,
                                                std::string_view relative_config,
                                                js::CallDeadline deadline) {
  // No module's top level may change a built-in that another rule's code, or the host, meets.
  if (auto frozen = js::freeze_intrinsics(sandbox.context()); !frozen) {
    return Unexpected(js::classify_eval_error(sandbox, frozen.error(), {}));
  }
  return js::evaluate_module(sandbox, entry_module_name(rules_root),
                             entry_module_source(relative_config), deadline);
}

Result<ResolvedConfig, ConfigError> load_config(js::Sandbox& sandbox,
                                                const std::filesystem::path& rules_root,
                                                const std::filesystem::path& config_path) {
  const std::string path = path_text(config_path);
  const std::optional<std::string> relative = relative_to_root(rules_root, config_path);
  if (!relative) {
    return Unexpected(ConfigError::load(path, "the config file must sit inside the rules root"));
  }
  // Modules are named by their paths as text; a name that is not UTF-8 would come back from the
  // engine as a different path, one that no longer lies inside the rules root.
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(config_path, ec);
  if (std::optional<std::string> name = first_non_utf8_name(canonical); !ec && name) {
    return Unexpected(ConfigError::load(
        path, fmt::format("the path `{}` is not valid UTF-8 \u2014 modules are named by their "
                          "paths, and a module name is text\n  rename `{}` to a name that is "
                          "valid UTF-8",
                          path_text(canonical), *name)));
  }
  if (auto r = evaluate_config_entry(sandbox, rules_root, *relative, js::CallDeadline::kArm); !r) {
    return Unexpected(ConfigError::evaluate(path, js::fmt_js_error(r.error())));
  }

  // Getters and proxy traps of the export run while the prelude reads it.
  const js::Duration timeout = sandbox.limits().rule_timeout;
  js::arm_call_deadline(sandbox.interrupt(), timeout);
  auto json = js::evaluate_script_text(sandbox, kConfigPrelude, timeout);
  js::clear_call_deadline(sandbox.interrupt());
  if (!json) return Unexpected(ConfigError::evaluate(path, js::fmt_js_error(json.error())));

  auto raw = read_raw_config(*json);
  if (!raw) return Unexpected(ConfigError::invalid(path, raw.error().message()));
  if (!*raw) {
    return Unexpected(ConfigError::invalid(
        path, "the default export is not an object — did you forget `export default`?"));
  }
  return resolve_config(sandbox.module_sources(), std::move(**raw), path);
}

}  // namespace ostrivel::config
