#pragma once
/// Language descriptors: the four languages the system checks, each a stateless `Language`
/// shared by atomic reference count, with its id, extensions, grammar, ABI version and
/// binding resolver.

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "languages/binding.h"

namespace ostrivel::languages {

/// A language descriptor. Every text it gives is static (lives as long as the program).
class Language {
 public:
  virtual ~Language() = default;
  /// The language id, lowercase.
  virtual std::string_view id() const = 0;
  /// A shared reference to the family's single binding resolver.
  virtual std::shared_ptr<const BindingResolver> resolver() const = 0;
  /// The file extensions, lowercase, without the leading dot, in a fixed order.
  virtual std::span<const std::string_view> extensions() const = 0;
  /// The tree-sitter grammar (the object the grammar's language function returns).
  virtual const TSLanguage* grammar() const = 0;
  /// The grammar's ABI version as tree-sitter reports it.
  virtual uint32_t abi_version() const;
};

using LanguageRef = std::shared_ptr<const Language>;

/// javascript: js, mjs, cjs, jsx.
class JavaScript final : public Language {
 public:
  std::string_view id() const override { return "javascript"; }
  std::shared_ptr<const BindingResolver> resolver() const override;
  std::span<const std::string_view> extensions() const override;
  const TSLanguage* grammar() const override;
};

/// typescript: ts, mts, cts.
class TypeScript final : public Language {
 public:
  std::string_view id() const override { return "typescript"; }
  std::shared_ptr<const BindingResolver> resolver() const override;
  std::span<const std::string_view> extensions() const override;
  const TSLanguage* grammar() const override;
};

/// tsx: tsx.
class Tsx final : public Language {
 public:
  std::string_view id() const override { return "tsx"; }
  std::shared_ptr<const BindingResolver> resolver() const override;
  std::span<const std::string_view> extensions() const override;
  const TSLanguage* grammar() const override;
};

/// python: py, pyi.
class Python final : public Language {
 public:
  std::string_view id() const override { return "python"; }
  std::shared_ptr<const BindingResolver> resolver() const override;
  std::span<const std::string_view> extensions() const override;
  const TSLanguage* grammar() const override;
};

/// The four built-in descriptors in registration order: typescript, tsx, javascript, python.
std::vector<LanguageRef> builtin_languages();

}  // namespace ostrivel::languages
