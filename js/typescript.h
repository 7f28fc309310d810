#pragma once
/// TypeScript to JavaScript by blanking type-only syntax with spaces: the output keeps every
/// byte offset and line of the input, so positions the engine reports are the author's.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

struct TSLanguage;

namespace ostrivel::js {

/// The two grammars type stripping parses with.
struct Grammars {
  const TSLanguage* typescript = nullptr;
  const TSLanguage* javascript = nullptr;
};

/// The TypeScript and JavaScript grammars linked into the program.
Grammars builtin_grammars();

/// A construct that generates runtime code, so it has no type syntax to remove.
enum class UnsupportedConstruct : uint8_t {
  kEnum,
  kNamespace,
  kDecorator,
  kParameterProperty,
  kImportAssignment,
  kAccessor,
};

/// Why stripping failed; `message()` is its display text. `line` and `column` are 1-based
/// (the column counts bytes).
struct StripError {
  enum class Kind : uint8_t {
    /// The module uses `construct`, starting at the position.
    kUnsupported,
    /// The module does not parse as TypeScript.
    kNotTypeScript,
    /// The stripped text does not parse as JavaScript.
    kInvalidOutput,
  };
  Kind kind = Kind::kNotTypeScript;
  UnsupportedConstruct construct = UnsupportedConstruct::kEnum;
  uint32_t line = 1;
  uint32_t column = 1;

  std::string message() const;
};

/// Strips the types of a TypeScript module `text`: type annotations, type-only declarations
/// and statements, type-only import and export specifiers, modifiers and signatures become
/// spaces (line feeds and carriage returns stay); a blanked statement that follows another
/// statement starts with ";" so its neighbours stay apart. Refuses enums, namespaces,
/// decorators, constructor parameter properties, `import x = ...` and `accessor` fields, and
/// (as not TypeScript) a type-only declaration standing as the body of `if`, a loop or a label;
/// the result must re-parse as JavaScript.
Result<std::string, StripError> typescript_to_javascript(const Grammars& grammars,
                                                         std::string_view text);

}  // namespace ostrivel::js
