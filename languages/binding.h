#pragma once
/// The binding model shared by both resolvers: what a name in a file is bound to, and the
/// `BindingResolver` interface behind `ctx.bindingKind`, `ctx.isShadowed`,
/// `ctx.resolvesToImport` and `ctx.isImportedFrom`.

#include <tree_sitter/api.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrivel::languages {

/// The kind of a local declaration, in declared order.
enum class BindingKind {
  Const,
  Let,
  Var,
  Param,
  Function,
  Class,
  CatchParam,
  Assignment,
  Loop,
  ContextManager,
  Comprehension,
};

/// The text `ctx.bindingKind` gives for a kind ("const", "catch-param", ...).
std::string_view binding_kind_text(BindingKind kind);

/// What an import takes from its module.
struct ImportedName {
  enum class Kind { Default, Namespace, Named };
  Kind kind = Kind::Default;
  std::string name;  ///< the exported name as written; `Named` only

  static ImportedName default_export() { return {Kind::Default, {}}; }
  static ImportedName namespace_object() { return {Kind::Namespace, {}}; }
  static ImportedName named(std::string name) { return {Kind::Named, std::move(name)}; }
  friend bool operator==(const ImportedName&, const ImportedName&) = default;
};

/// A name brought in by an import statement; `module` is the module as the statement writes
/// it (for the JavaScript family without its quotes).
struct ImportBinding {
  std::string module;
  ImportedName imported;
  friend bool operator==(const ImportBinding&, const ImportBinding&) = default;
};

/// A name declared in the file.
struct LocalBinding {
  BindingKind kind;
  friend bool operator==(const LocalBinding&, const LocalBinding&) = default;
};

using Binding = std::variant<ImportBinding, LocalBinding>;

/// A language family's purely syntactic, per-file scope analysis. Implementations hold no
/// state and may be called from any number of threads at once. `tree` is the node's tree; the
/// resolvers of this system do not read it. `source` is the file's UTF-8 text.
class BindingResolver {
 public:
  virtual ~BindingResolver() = default;
  /// What the node's name is bound to, from the innermost enclosing scope that declares it.
  virtual std::optional<Binding> resolve(const TSTree* tree, std::string_view source,
                                         TSNode node) const = 0;
  /// Whether two or more of the scopes enclosing the node declare its name.
  virtual bool is_shadowed(const TSTree* tree, std::string_view source, TSNode node) const = 0;
};

/// A new JavaScript-family resolver (javascript, typescript, tsx).
std::shared_ptr<const BindingResolver> js_resolver_new();
/// A new Python resolver.
std::shared_ptr<const BindingResolver> python_resolver_new();

/// The process's single JavaScript-family resolver, created on first use under a one-time
/// guard; every call returns a reference to the same instance.
std::shared_ptr<const BindingResolver> shared_js_resolver();
/// The process's single Python resolver, created like `shared_js_resolver`.
std::shared_ptr<const BindingResolver> shared_python_resolver();

}  // namespace ostrivel::languages
