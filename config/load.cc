#include "config/load.h"

#include "config/entry.h"
#include "config/raw_config.h"

namespace ostrivel::config {

Result<ResolvedConfig, ConfigError> load_config(js::Sandbox& sandbox,
                                                const std::filesystem::path& rules_root,
                                                const std::filesystem::path& config_path) {
  const std::string path = path_text(config_path);
  const std::optional<std::string> relative = relative_to_root(rules_root, config_path);
  if (!relative) {
    return Unexpected(ConfigError::load(path, "the config file must sit inside the rules root"));
  }
  if (auto r = js::evaluate_module(sandbox, entry_module_name(rules_root),
                                   entry_module_source(*relative), js::CallDeadline::kArm);
      !r) {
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
