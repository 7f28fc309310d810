/*
 * Turns a config path into the module a sandbox evaluates, and supplies the script that reads the
 * result back. relative_to_root yields the import path, js_string_literal quotes it, and
 * entry_module_source puts it into an import whose value lands in a global. kConfigPrelude reads
 * that global, so it has to run after the entry module.
 */
#include "config/entry.h"

#include <fmt/format.h>

#include <system_error>

#include "core/text.h"

namespace ostrivel::config {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return core::decode_utf8_lossy(path.native()); }

std::optional<std::string> relative_to_root(const fs::path& rules_root,
                                            const fs::path& config_path) {
  std::error_code ec;
  // Canonicalising resolves links and "..", so a link inside the root that leads outside is
  // rejected. The error_code overload reports a missing file as a value instead of throwing.
  const fs::path canonical = fs::canonical(config_path, ec);
  if (ec) return std::nullopt;
  auto it = canonical.begin();
  for (const fs::path& component : rules_root) {
    // A trailing separator shows up as an empty last component; it constrains nothing.
    if (component.empty()) continue;
    // The end test must come first, since a config path shorter than the root runs out here. Root
    // /p/app against /p/app2/c.ts stops at "app" versus "app2", which a text prefix test would let
    // through.
    if (it == canonical.end() || *it != component) return std::nullopt;
    ++it;
  }
  // `it` now stands at the first component below the root.
  std::string relative = "./";
  for (bool first = true; it != canonical.end(); ++it) {
    if (it->empty()) continue;
    if (!first) relative += '/';
    relative += path_text(*it);
    first = false;
  }
  return relative;
}

std::optional<std::string> first_non_utf8_name(const fs::path& path) {
  for (const fs::path& component : path) {
    if (!core::is_valid_utf8(component.native())) return path_text(component);
  }
  return std::nullopt;
}

std::string js_string_literal(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters, breaking UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          // `\x` takes exactly two digits, so the padding keeps a following character out of the
          // escape: a tab before "c" becomes \x09c.
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
          // U+2028 and U+2029 end a line in older engines even inside a string literal.
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // Skips two of the three bytes; the loop's own step takes the third.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  out += '\'';
  return out;
}

// The name lies directly in the rules root, the folder that the "./" import path is relative to.
std::string entry_module_name(const fs::path& rules_root) {
  return path_text(rules_root / "__ostrivel_entry__.js");
}

std::string entry_module_source(std::string_view relative_config) {
  return fmt::format("import config from {};\nglobalThis.__ostrivelConfig = config;\n",
                     js_string_literal(relative_config));
}

const std::string_view kConfigPrelude = R"js('use strict';
(() => {
  const c = globalThis.__ostrivelConfig;
  if (c === null || typeof c !== 'object') return 'null';
  const listed = c.rules;
  const rules = Array.isArray(listed) ? listed : [];
  return JSON.stringify({
    include: c.include ?? [],
    namespaces: c.namespaces ?? [],
    exclude: c.exclude ?? [],
    severity: c.severity ?? {},
    timeouts: c.timeouts ?? {},
    rules: rules.map((r) => ({
      id: r?.id ?? null,
      language: r?.language ?? null,
      severity: r?.severity ?? null,
      card: r?.card ?? null,
      query: r?.query ?? null,
      gates: r?.gates ?? {},
      timeout: r?.timeout ?? null,
      has_check: typeof r?.check === 'function',
      has_reduce: typeof r?.reduce === 'function',
    })),
  });
})()
)js";

}  // namespace ostrivel::config
