/*
 * Finds what declares a name in a JavaScript-family syntax tree by walking the scopes around the
 * node that uses it. `JsResolver` takes the name from the node's text, builds one `Lookup` for it
 * and asks that about each enclosing scope: `resolve` returns the first binding it meets,
 * `is_shadowed` counts scopes until it has two. `Lookup` reads a scope's parameters and loop or
 * catch variable before the statements directly under it. Nothing is kept between calls.
 */
#include <array>
#include <optional>
#include <vector>

#include "languages/binding.h"
#include "languages/syntax.h"

namespace ostrivel::languages {

namespace {

// A function and its body are two scopes: in `function f(a) { let b; }` the parameter belongs to
// the `function_declaration` and `b` to the `statement_block`. The size is written out, so adding
// a kind without raising it does not compile.
constexpr std::array<std::string_view, 13> kScopeKinds = {
    "program",
    "statement_block",
    "class",
    "class_declaration",
    "function_declaration",
    "function_expression",
    "arrow_function",
    "method_definition",
    "generator_function",
    "generator_function_declaration",
    "catch_clause",
    "for_statement",
    "for_in_statement",
};

bool is_scope(TSNode node) { return is_kind_in(node, kScopeKinds); }

// Field ids differ between the three grammars, so they are looked up once per call.
struct Fields {
  explicit Fields(TSNode node)
      : parameters(field_id(node, "parameters")),
        parameter(field_id(node, "parameter")),
        value(field_id(node, "value")),
        left(field_id(node, "left")),
        pattern(field_id(node, "pattern")),
        declaration(field_id(node, "declaration")),
        name(field_id(node, "name")),
        source(field_id(node, "source")),
        alias(field_id(node, "alias")),
        kind(field_id(node, "kind")) {}
  TSFieldId parameters, parameter, value, left, pattern, declaration, name, source, alias, kind;
};

// One lookup of one name in one file.
class Lookup {
 public:
  // `source` and `name` are kept as views, so both must outlive the lookup. The node serves only
  // to look up the field ids.
  Lookup(std::string_view source, std::string_view name, TSNode node)
      : source_(source), name_(name), fields_(node) {}

  std::optional<Binding> scope_declarations(TSNode scope) const {
    if (declares(field(scope, fields_.parameters))) return LocalBinding{BindingKind::Param};
    // An arrow function with a bare parameter, `x => x`, has no parameter list; the name is in a
    // field of its own.
    if (is_kind(scope, "arrow_function")) {
      TSNode parameter = field(scope, fields_.parameter);
      if (!ts_node_is_null(parameter) && text(parameter) == name_) {
        return LocalBinding{BindingKind::Param};
      }
    }
    if (is_kind(scope, "catch_clause") && declares(field(scope, fields_.parameter))) {
      return LocalBinding{BindingKind::CatchParam};
    }
    if (is_kind(scope, "for_in_statement")) {
      if (auto kind = loop_declaration(scope)) return LocalBinding{*kind};
    }
    // A child declares the name only if its bytes hold it, so only those children are read.
    ChildrenMentioning children(source_, scope, name_);
    // Only direct children count. The `let i` of a `for_statement` is found here, since its
    // initializer is a declaration under the loop node.
    for (TSNode child = children.next(); !ts_node_is_null(child); child = children.next()) {
      if (auto binding = statement_declaration(child)) return binding;
    }
    return std::nullopt;
  }

 private:
  TSNode field(TSNode node, TSFieldId id) const {
    // Id 0 is tree-sitter's value for a field the grammar does not have. The null node returned
    // then reads as an absent child, which callers already have to handle.
    return id == 0 ? TSNode{} : ts_node_child_by_field_id(node, id);
  }
  std::string_view text(TSNode node) const { return node_text(source_, node); }

  // Null nodes declare nothing.
  bool declares(TSNode node) const { return !ts_node_is_null(node) && pattern_declares(node); }

  // Walks an explicit stack: patterns nest as deeply as the file likes, the call stack does not.
  bool pattern_declares(TSNode root) const {
    // A plain identifier is answered at once, without allocating the stack.
    if (is_kind(root, "identifier")) return text(root) == name_;
    // Looking for `c` in `{a, b: [c = d]}`: the object pushes `a` and the pair, the pair leads to
    // its value, the array pushes `c = d`, and that leads to its left side, `c`. The key `b` and
    // the default `d` are not visited, so they do not count as declared.
    std::vector<TSNode> pending{root};
    while (!pending.empty()) {
      TSNode node = pending.back();
      pending.pop_back();
      std::string_view kind = ts_node_type(node);
      if (kind == "identifier" || kind == "shorthand_property_identifier_pattern") {
        if (text(node) == name_) return true;
        continue;
      }
      TSNode inner{};
      if (kind == "pair_pattern") {
        inner = field(node, fields_.value);
      } else if (kind == "object_assignment_pattern" || kind == "assignment_pattern") {
        // Default values and type annotations are expressions, not declarations: only the
        // pattern side of these nodes binds names.
        inner = field(node, fields_.left);
      } else if (kind == "required_parameter" || kind == "optional_parameter") {
        inner = field(node, fields_.pattern);
      } else {
        any_child(node, [&](TSNode child) {
          if (ts_node_is_named(child)) pending.push_back(child);
          // Returning false keeps the walk going, so that all named children are pushed.
          return false;
        });
        continue;
      }
      if (!ts_node_is_null(inner)) pending.push_back(inner);
    }
    return false;
  }

  // `for (const x of xs)`: the loop variable, with the kind its keyword gives.
  std::optional<BindingKind> loop_declaration(TSNode loop) const {
    TSNode keyword = field(loop, fields_.kind);
    // Without a keyword, as in `for (x of xs)`, the loop assigns to an existing variable and
    // declares nothing.
    if (ts_node_is_null(keyword)) return std::nullopt;
    std::optional<BindingKind> kind = keyword_kind(text(keyword));
    if (!kind || !declares(field(loop, fields_.left))) return std::nullopt;
    return kind;
  }

  static std::optional<BindingKind> keyword_kind(std::string_view keyword) {
    if (keyword == "let") return BindingKind::Let;
    if (keyword == "const") return BindingKind::Const;
    if (keyword == "var") return BindingKind::Var;
    return std::nullopt;
  }

  bool declared_name_matches(TSNode node) const {
    TSNode name = field(node, fields_.name);
    return !ts_node_is_null(name) && text(name) == name_;
  }

  std::optional<Binding> statement_declaration(TSNode node) const {
    std::string_view kind = ts_node_type(node);
    if (kind == "import_statement") return import_declaration(node);
    if (kind == "export_statement") {
      TSNode declaration = field(node, fields_.declaration);
      // `export { a };` has no declaration under it and binds no new name.
      if (ts_node_is_null(declaration)) return std::nullopt;
      return statement_declaration(declaration);
    }
    if (kind == "class_declaration") {
      if (declared_name_matches(node)) return LocalBinding{BindingKind::Class};
      return std::nullopt;
    }
    if (kind == "function_declaration" || kind == "generator_function_declaration") {
      if (declared_name_matches(node)) return LocalBinding{BindingKind::Function};
      return std::nullopt;
    }
    if (kind == "lexical_declaration" || kind == "variable_declaration") {
      return declarator_declaration(node);
    }
    return std::nullopt;
  }

  std::optional<Binding> declarator_declaration(TSNode node) const {
    std::optional<BindingKind> kind;
    any_child(node, [&](TSNode child) {
      // The keyword is an unnamed token, and other unnamed tokens such as "," give no kind, so the
      // walk goes on until a keyword turns up. In `const a = 1, b = 2` the kind is Const for both
      // names.
      if (!ts_node_is_named(child)) kind = keyword_kind(text(child));
      return kind.has_value();
    });
    bool found = any_child(node, [&](TSNode child) {
      // The name field may hold a whole pattern, as in `const {a} = b`, so it goes through
      // `declares` rather than a plain text comparison.
      return is_kind(child, "variable_declarator") && declares(field(child, fields_.name));
    });
    if (!found) return std::nullopt;
    return LocalBinding{kind.value_or(BindingKind::Var)};
  }

  std::optional<Binding> import_declaration(TSNode node) const {
    TSNode source = field(node, fields_.source);
    if (ts_node_is_null(source)) return std::nullopt;
    // The node's text includes its quotes, so `"m"` is cut down to `m`.
    std::string_view module = text(source);
    auto is_quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
    while (!module.empty() && is_quote(module.front())) module.remove_prefix(1);
    while (!module.empty() && is_quote(module.back())) module.remove_suffix(1);

    TSNode clause{};
    any_child(node, [&](TSNode child) {
      if (is_kind(child, "import_clause")) clause = child;
      return !ts_node_is_null(clause);
    });
    // `import "m";` has no clause and binds nothing.
    if (ts_node_is_null(clause)) return std::nullopt;

    std::optional<ImportedName> imported;
    bool refused = false;
    any_child(clause, [&](TSNode child) {
      std::string_view kind = ts_node_type(child);
      if (kind == "identifier") {
        if (text(child) == name_) imported = ImportedName::default_export();
      } else if (kind == "namespace_import") {
        if (any_child(child, [&](TSNode inner) {
              return is_kind(inner, "identifier") && text(inner) == name_;
            })) {
          imported = ImportedName::namespace_object();
        }
      } else if (kind == "named_imports") {
        imported = named_import(child, refused);
      }
      // Stops at the first hit. One clause can hold two forms, as in `import d, { a as b } from
      // "m"`, so a child that does not bind the name must not end the walk.
      return imported.has_value() || refused;
    });
    if (!imported || refused) return std::nullopt;
    // The module name is copied because the binding may outlive the source text.
    return ImportBinding{std::string(module), std::move(*imported)};
  }

  // Sets `refused` for a specifier without a name, which voids the whole statement.
  std::optional<ImportedName> named_import(TSNode imports, bool& refused) const {
    std::optional<ImportedName> imported;
    any_child(imports, [&](TSNode specifier) {
      if (!is_kind(specifier, "import_specifier")) return false;
      TSNode name = field(specifier, fields_.name);
      if (ts_node_is_null(name)) {
        refused = true;
        return true;
      }
      std::string_view exported = text(name);
      TSNode alias = field(specifier, fields_.alias);
      // The name bound in this file is the alias when there is one. With `{ a as b }`, looking up
      // `b` gives the exported name `a`, and looking up `a` finds nothing.
      std::string_view local = ts_node_is_null(alias) ? exported : text(alias);
      if (local == name_) imported = ImportedName::named(std::string(exported));
      return imported.has_value();
    });
    return imported;
  }

  std::string_view source_;
  std::string_view name_;
  Fields fields_;
};

class JsResolver final : public BindingResolver {
 public:
  std::optional<Binding> resolve(const TSTree*, std::string_view source,
                                 TSNode node) const override {
    std::string_view name = node_text(source, node);
    // Tree-sitter can insert missing nodes with no text during error recovery, and an empty name
    // would compare equal to those.
    if (name.empty()) return std::nullopt;
    Lookup lookup(source, name, node);
    auto chain = ancestors_of(node);
    // The chain is read from its end and the first declaring scope wins, so the order of
    // `ancestors_of` decides which of two equal names is returned.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!is_scope(*it)) continue;
      if (auto binding = lookup.scope_declarations(*it)) return binding;
    }
    return std::nullopt;
  }

  bool is_shadowed(const TSTree*, std::string_view source, TSNode node) const override {
    std::string_view name = node_text(source, node);
    if (name.empty()) return false;
    Lookup lookup(source, name, node);
    int declaring = 0;
    for (TSNode ancestor : ancestors_of(node)) {
      // The counter rises only for a scope that declares the name, and by one however often it
      // does so. For `a` inside the body in `const a = 1; function f(a) { a; }`, the function and
      // the program both count, which makes two. A name declared in one scope is not shadowed.
      if (is_scope(ancestor) && lookup.scope_declarations(ancestor) && ++declaring >= 2) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<const BindingResolver> js_resolver_new() { return std::make_shared<JsResolver>(); }

}  // namespace ostrivel::languages
