#include "server/lsp_diagnostics.h"

#include <algorithm>
#include <optional>

#include "core/file_io.h"
#include "core/rule_id.h"
#include "core/text.h"
#include "server/uri.h"

namespace ostrivel::server {
namespace {

using Json = nlohmann::json;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::vector<std::string> path_key(std::string_view path) {
  const std::vector<std::string_view> components = path_components(path);
  return {components.begin(), components.end()};
}

std::string join_root(std::string_view root, std::string_view file) {
  if (file.starts_with('/') || root.empty()) return std::string(file);
  std::string joined(root);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(file);
  return joined;
}

uint32_t zero_based(uint32_t one_based) { return one_based == 0 ? 0 : one_based - 1; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Json position(uint32_t line, uint32_t character) {
  return Json{{"character", character}, {"line", line}};
}

// The lines of a file's text, split at line feeds (a carriage return stays in its line, after
// every column that can point into it).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Json lsp_diagnostic(const core::Violation& violation, uint32_t start_character,
                    uint32_t end_character) {
  const uint32_t line = zero_based(violation.location.position.line);
  return Json{
      {"code", violation.rule_id.str()},
      {"message", violation.message + "\n" + violation.remediation},
      {"range",
       Json{{"end", position(line, end_character)}, {"start", position(line, start_character)}}},
      {"severity", violation.severity == core::Severity::Error ? 1 : 2},
      {"source", "ostrivel"},
  };
}

uint32_t utf16_offset(std::string_view line, uint64_t byte) {
  size_t end = static_cast<size_t>(std::min<uint64_t>(byte, line.size()));
  while (end < line.size() && end > 0 && is_continuation(line[end])) ++end;
  const std::string decoded = core::decode_utf8_lossy(line.substr(0, end));
  uint64_t units = 0;
  for (const char c : decoded) {
    const auto b = static_cast<unsigned char>(c);
    if (!is_continuation(c)) ++units;
    if (b >= 0xF0) ++units;  // outside the basic plane: a surrogate pair
  }
  if (byte > line.size()) units += byte - line.size();
  return static_cast<uint32_t>(std::min<uint64_t>(units, UINT32_MAX));
}

Json DiagnosticsMap::diagnostics_of(std::string_view path) const {
  Json diagnostics = Json::array();
  const auto found = groups_.find(path_key(path));
  if (found == groups_.end()) return diagnostics;
  const Group& group = found->second;
  // Only a regular file is read, without blocking: a path that became a pipe must not hang the
  // server.
  const Result<std::string, int> text = core::read_whole_file(group.path, /*follow_link=*/true);
  const std::vector<std::string_view> lines =
      text ? split_lines(*text) : std::vector<std::string_view>{};
  // Byte columns count a byte-order mark; an editor takes the mark out of the buffer it shows,
  // so on the first line the characters are counted after it (a column inside it is the first).
  const bool marked = text && text->starts_with(kByteOrderMark);
  for (const core::Violation* violation : group.violations) {
    const uint32_t line = zero_based(violation->location.position.line);
    uint32_t start = zero_based(violation->location.position.column);
    if (line < lines.size()) {
      std::string_view shown = lines[line];
      if (line == 0 && marked) {
        shown.remove_prefix(kByteOrderMark.size());
        start -= std::min(start, static_cast<uint32_t>(kByteOrderMark.size()));
      }
      diagnostics.push_back(lsp_diagnostic(*violation, utf16_offset(shown, start),
                                           utf16_offset(shown, uint64_t{start} + 1)));
    } else {
      const uint64_t end = uint64_t{start} + 1;
      diagnostics.push_back(lsp_diagnostic(
          *violation, start, static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX))));
    }
  }
  return diagnostics;
}

// Violations of one file mostly come one after another (the run's order is by rule, then file),
// so a file's path is worked out once per run of them.
DiagnosticsMap DiagnosticsMap::group(std::string_view root,
                                     std::span<const core::Violation> violations,
                                     const std::span<const std::string>* wanted) {
  std::vector<std::vector<std::string>> wanted_keys;
  if (wanted != nullptr) {
    for (const std::string& path : *wanted) wanted_keys.push_back(path_key(path));
  }
  DiagnosticsMap map;
  const std::string* last_file = nullptr;
  Group* group = nullptr;
  for (const core::Violation& violation : violations) {
    const std::string& file = violation.location.file;
    if (last_file == nullptr || file != *last_file) {
      last_file = &file;
      std::string path = join_root(root, file);
      const std::vector<std::string_view> components = path_components(path);
      group = nullptr;
      if (wanted == nullptr ||
          std::any_of(wanted_keys.begin(), wanted_keys.end(),
                      [&](const auto& key) { return std::ranges::equal(key, components); })) {
        auto [entry, added] =
            map.groups_.try_emplace(std::vector<std::string>(components.begin(), components.end()));
        if (added) entry->second.path = std::move(path);
        group = &entry->second;
      }
    }
    if (group != nullptr) group->violations.push_back(&violation);
  }
  return map;
}

DiagnosticsMap lsp_diagnostics(std::string_view root, std::span<const core::Violation> violations) {
  return DiagnosticsMap::group(root, violations, nullptr);
}

DiagnosticsMap lsp_diagnostics(std::string_view root, std::span<const core::Violation> violations,
                               std::span<const std::string> documents) {
  return DiagnosticsMap::group(root, violations, &documents);
}

}  // namespace ostrivel::server
