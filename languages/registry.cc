/*
 * Registers languages under their id and their file extensions, and words the errors for those it
 * refuses. `register_language` checks everything before it stores anything, and returns a refusal
 * as a `LanguageError` instead of throwing it. `LanguageError::message` then renders the error as
 * its kind followed by quoted values.
 */
#include "languages/registry.h"

#include <algorithm>

namespace ostrivel::languages {

namespace {

// Backslashes are escaped along with quotes, so the end of a value stays unambiguous: `a"b`
// becomes `"a\"b"`.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_field(std::string& out, std::string_view name, std::string_view value, bool last) {
  out += name;
  out += ": ";
  append_quoted(out, value);
  out += last ? " }" : ", ";
}

// Returns an empty view when the extension is acceptable. The empty check has to come first, since
// `front()` needs at least one character.
std::string_view extension_problem(std::string_view extension) {
  if (extension.empty()) return "must not be empty";
  if (extension.front() == '.') return "must not include the leading dot";
  if (std::any_of(extension.begin(), extension.end(),
                  [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return "must be lowercase; lookup lowercases the path's extension";
  }
  return {};
}

}  // namespace

std::string LanguageError::message() const {
  std::string out;
  switch (kind) {
    case Kind::DuplicateId:
      out = "DuplicateId(";
      append_quoted(out, id);
      out += ")";
      break;
    case Kind::DuplicateExtension:
      out = "DuplicateExtension { ";
      append_field(out, "extension", extension, false);
      append_field(out, "existing", existing, false);
      append_field(out, "incoming", id, true);
      break;
    case Kind::InvalidExtension:
      out = "InvalidExtension { ";
      append_field(out, "language", id, false);
      append_field(out, "extension", extension, false);
      append_field(out, "reason", reason, true);
      break;
  }
  return out;
}

Result<void, LanguageError> LanguageRegistry::register_language(LanguageRef language) {
  std::string_view id = language->id();
  if (by_id_.contains(id)) {
    return Unexpected(LanguageError{LanguageError::Kind::DuplicateId, std::string(id), {}, {}, {}});
  }
  auto extensions = language->extensions();
  // Nothing is inserted in this loop, so a refusal at the third extension leaves no trace of the
  // first two.
  for (std::string_view extension : extensions) {
    if (std::string_view reason = extension_problem(extension); !reason.empty()) {
      return Unexpected(LanguageError{LanguageError::Kind::InvalidExtension,
                                      std::string(id),
                                      std::string(extension),
                                      {},
                                      std::string(reason)});
    }
    if (auto found = by_extension_.find(extension); found != by_extension_.end()) {
      return Unexpected(LanguageError{LanguageError::Kind::DuplicateExtension,
                                      std::string(id),
                                      std::string(extension),
                                      std::string(found->second->id()),
                                      {}});
    }
  }
  // An extension the language lists twice passes the checks above and is simply assigned again
  // here. The extensions go in before the id because they copy `language`, which the last
  // insertion moves from.
  for (std::string_view extension : extensions) by_extension_.insert_or_assign(extension, language);
  by_id_.emplace(id, std::move(language));
  return Ok{};
}

}  // namespace ostrivel::languages
