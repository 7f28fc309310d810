#pragma once
// Private to its folder.
/// The diagnostics an editor is sent: one object per violation, grouped by file, with the
/// violation's position turned into the editor's UTF-16 character offsets.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/violation.h"

namespace ostrivel::server {

/// The diagnostic object of a violation whose start and end characters are already in the
/// editor's units: `code` (the rule id), `message` (message, a line feed, remediation),
/// `range` (`start` at `start_character` on the violation's line less one, `end` at
/// `end_character` on the same line), `severity` (1 for error, else 2) and `source`.
nlohmann::json lsp_diagnostic(const core::Violation& violation, uint32_t start_character,
                              uint32_t end_character);

/// The UTF-16 offset of byte `byte` within `line`: the code units of every character that
/// starts before it (an invalid byte counting as one unit, like the U+FFFD it stands for),
/// plus one unit per byte beyond the end of the line.
uint32_t utf16_offset(std::string_view line, uint64_t byte);

/// A run's violations grouped by file: the connection's root joined with each violation's
/// file, files equal as paths being one.
class DiagnosticsMap {
 public:
  /// The diagnostics of the file at `path` (empty when the run found nothing there), in the
  /// run's order. The file is read once to turn byte columns into UTF-16 offsets, which on the
  /// first line of a file that begins with a byte-order mark leave the mark out; when the file
  /// or a violation's line cannot be read, that violation keeps its byte column.
  nlohmann::json diagnostics_of(std::string_view path) const;

 private:
  friend DiagnosticsMap lsp_diagnostics(std::string_view root,
                                        std::span<const core::Violation> violations);
  friend DiagnosticsMap lsp_diagnostics(std::string_view root,
                                        std::span<const core::Violation> violations,
                                        std::span<const std::string> documents);
  /// The groups of every file, or (with `wanted`) of those equal as paths to one of `wanted`.
  static DiagnosticsMap group(std::string_view root, std::span<const core::Violation> violations,
                              const std::span<const std::string>* wanted);
  struct Group {
    std::string path;  ///< the path the file is read from
    std::vector<const core::Violation*> violations;
  };
  std::map<std::vector<std::string>, Group> groups_;  ///< keyed by path components
};

/// Groups `violations` (which must outlive the map) under `root` joined with their files.
DiagnosticsMap lsp_diagnostics(std::string_view root, std::span<const core::Violation> violations);

/// The same map, but holding only the files equal as paths to one of `documents`: the
/// diagnostics of each of those are what the whole map gives, and those of any other file are
/// empty.
DiagnosticsMap lsp_diagnostics(std::string_view root, std::span<const core::Violation> violations,
                               std::span<const std::string> documents);

}  // namespace ostrivel::server
