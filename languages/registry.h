#pragma once
/// The language registry: the known languages by id and by lowercase extension, refusing any
/// conflict between them.

#include <map>
#include <string>
#include <string_view>

#include "core/result.h"
#include "languages/language.h"

namespace ostrivel::languages {

/// Why a registration was refused.
struct LanguageError {
  enum class Kind { DuplicateId, DuplicateExtension, InvalidExtension };
  Kind kind;
  std::string id;         ///< DuplicateId: the id; otherwise the incoming language's id
  std::string extension;  ///< DuplicateExtension, InvalidExtension
  std::string existing;   ///< DuplicateExtension: the id that owns the extension
  std::string reason;     ///< InvalidExtension: one of the three reason texts

  /// The only text form, a debug rendering such as
  /// `DuplicateExtension { extension: "ts", existing: "typescript", incoming: "tsx" }`.
  std::string message() const;
  friend bool operator==(const LanguageError&, const LanguageError&) = default;
};

/// The set of known languages. Built and read on one thread.
class LanguageRegistry {
 public:
  using Map = std::map<std::string_view, LanguageRef>;

  /// Adds `language` under its id and each of its extensions; on failure nothing changes.
  Result<void, LanguageError> register_language(LanguageRef language);

  /// Every registered language under its id, ids ordered bytewise.
  const Map& by_id() const { return by_id_; }
  /// Every registered extension, ordered bytewise, with the language that owns it.
  const Map& by_extension() const { return by_extension_; }

 private:
  Map by_id_;
  Map by_extension_;
};

}  // namespace ostrivel::languages
