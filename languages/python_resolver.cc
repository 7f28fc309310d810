/*
 * Finds what an identifier in a Python syntax tree is bound to, working from the tree and the
 * source text. Each request turns the node into a name, lists the scopes around it from the inside
 * out, and asks `Lookup` whether each scope declares that name. `resolve` answers with the first
 * scope that does, while `is_shadowed` goes on until it finds a second. `Lookup` holds the source,
 * name and field ids for one request, so the resolver keeps no state between calls.
 */
#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "languages/binding.h"
#include "languages/syntax.h"

namespace ostrivel::languages {

namespace {

constexpr std::array<std::string_view, 8> kScopeKinds = {
    "module",
    "function_definition",
    "lambda",
    "class_definition",
    "list_comprehension",
    "set_comprehension",
    "dictionary_comprehension",
    "generator_expression",
};

bool is_scope(TSNode node) { return is_kind_in(node, kScopeKinds); }

bool is_function_like(std::string_view kind) {
  return kind == "function_definition" || kind == "lambda";
}

// Field ids, looked up once per `Lookup` in the grammar the node belongs to. An id of 0 means the
// grammar has no such field, and `Lookup::field` turns it into a null node.
struct Fields {
  explicit Fields(TSNode node)
      : parameters(field_id(node, "parameters")),
        name(field_id(node, "name")),
        left(field_id(node, "left")),
        body(field_id(node, "body")),
        module_name(field_id(node, "module_name")),
        alias(field_id(node, "alias")) {}
  TSFieldId parameters, name, left, body, module_name, alias;
};

class Lookup {
 public:
  Lookup(std::string_view source, std::string_view name, TSNode node)
      : source_(source), name_(name), fields_(node) {}

  // Gives one binding per scope, the first that fits. Parameters are tried before the body, so in
  // `def f(x): x = 1` the name `x` is reported as a parameter, not as an assignment.
  std::optional<Binding> scope_declarations(TSNode scope) const {
    std::string_view kind = ts_node_type(scope);
    if (is_function_like(kind) && declares_parameter(field(scope, fields_.parameters))) {
      return LocalBinding{BindingKind::Param};
    }
    if (kind.ends_with("comprehension") || kind == "generator_expression") {
      bool found = any_child(scope, [&](TSNode child) {
        return is_kind(child, "for_in_clause") && targets(field(child, fields_.left));
      });
      if (found) return LocalBinding{BindingKind::Comprehension};
    }
    if (kind == "module") return body_declarations(scope);
    // A comprehension without a matching loop variable gets here too: in `[(y := f(x)) for x in
    // xs]` the name `y` is found in the element expression.
    TSNode body = field(scope, fields_.body);
    if (ts_node_is_null(body)) return std::nullopt;
    return body_declarations(body);
  }

 private:
  TSNode field(TSNode node, TSFieldId id) const {
    return id == 0 ? TSNode{} : ts_node_child_by_field_id(node, id);
  }
  std::string_view text(TSNode node) const { return node_text(source_, node); }
  bool names_it(TSNode node) const { return !ts_node_is_null(node) && text(node) == name_; }

  bool declares_parameter(TSNode parameters) const {
    if (ts_node_is_null(parameters)) return false;
    return any_child(parameters, [&](TSNode parameter) {
      std::string_view kind = ts_node_type(parameter);
      if (kind == "identifier") return text(parameter) == name_;
      if (kind == "typed_parameter" || kind == "default_parameter" ||
          kind == "typed_default_parameter" || kind == "list_splat_pattern" ||
          kind == "dictionary_splat_pattern") {
        // The name field decides alone when there is one: in `x=y` the scan below would also match
        // the default value `y`. A splat such as `*args` has no such field and holds its
        // identifier as a direct child.
        TSNode name = field(parameter, fields_.name);
        if (!ts_node_is_null(name)) return text(name) == name_;
        return any_child(parameter, [&](TSNode child) {
          return is_kind(child, "identifier") && text(child) == name_;
        });
      }
      return false;
    });
  }

  // Pre-order through the subtree in document order, testing but not entering nested scopes.
  // Only nodes whose bytes hold the name can declare it, so the walk visits only those.
  std::optional<Binding> body_declarations(TSNode node) const {
    // Holds one iterator per open level, with the current level at the back. When a level runs out
    // it is popped, and its parent goes on after the child it had reached.
    std::deque<ChildrenMentioning> stack;
    stack.emplace_back(source_, node, name_);
    while (!stack.empty()) {
      TSNode child = stack.back().next();
      if (ts_node_is_null(child)) {
        stack.pop_back();
        continue;
      }
      // The test comes before the scope check because a `def` or `class` binds its name in the
      // scope around it, though its body is a scope of its own.
      if (auto binding = statement_declares(child)) return binding;
      if (!is_scope(child)) stack.emplace_back(source_, child, name_);
    }
    return std::nullopt;
  }

  std::optional<Binding> statement_declares(TSNode node) const {
    std::string_view kind = ts_node_type(node);
    if (kind == "assignment" || kind == "augmented_assignment") {
      if (targets(field(node, fields_.left))) return LocalBinding{BindingKind::Assignment};
    } else if (kind == "named_expression") {
      if (names_it(field(node, fields_.name))) return LocalBinding{BindingKind::Assignment};
    } else if (kind == "for_statement") {
      if (targets(field(node, fields_.left))) return LocalBinding{BindingKind::Loop};
    } else if (kind == "with_item") {
      if (as_pattern_declares(node)) return LocalBinding{BindingKind::ContextManager};
    } else if (kind == "except_clause") {
      if (as_pattern_declares(node)) return LocalBinding{BindingKind::CatchParam};
    } else if (kind == "function_definition" || kind == "class_definition") {
      if (names_it(field(node, fields_.name))) {
        return LocalBinding{kind == "function_definition" ? BindingKind::Function
                                                          : BindingKind::Class};
      }
    } else if (kind == "import_statement" || kind == "import_from_statement") {
      return import_declares(node);
    }
    return std::nullopt;
  }

  bool targets(TSNode node) const { return !ts_node_is_null(node) && target_declares(node); }

  // Walks an explicit stack: targets nest as deeply as the file likes, the call stack does not.
  bool target_declares(TSNode root) const {
    if (is_kind(root, "identifier")) return text(root) == name_;
    // For `a, (b, *c) = v` the list, the tuple and the splat are unpacked down to their
    // identifiers. Other kinds are dropped, so `x.y = 1` and `x[0] = 1` do not declare `x`.
    std::vector<TSNode> pending{root};
    while (!pending.empty()) {
      TSNode node = pending.back();
      pending.pop_back();
      std::string_view kind = ts_node_type(node);
      if (kind == "identifier") {
        if (text(node) == name_) return true;
      } else if (kind == "pattern_list" || kind == "list_pattern" || kind == "tuple_pattern" ||
                 kind == "list_splat_pattern") {
        // Returning true would end the scan before every child was queued.
        any_child(node, [&](TSNode child) {
          pending.push_back(child);
          return false;
        });
      }
    }
    return false;
  }

  // `with open(p) as f` and `except E as f` both keep the name below an `as_pattern` and its
  // `as_pattern_target`, so one descent serves both.
  bool as_pattern_declares(TSNode node) const {
    return any_child(node, [&](TSNode pattern) {
      return is_kind(pattern, "as_pattern") && any_child(pattern, [&](TSNode target) {
               return is_kind(target, "as_pattern_target") &&
                      any_child(target, [&](TSNode inner) { return target_declares(inner); });
             });
    });
  }

  // `import a.b` binds `a` and `import a.b as c` binds `c`, both with `a.b` as the module. `from m
  // import x as y` binds `y` to the name `x` of module `m`.
  std::optional<Binding> import_declares(TSNode node) const {
    TSNode module_node = field(node, fields_.module_name);
    bool from_import = !ts_node_is_null(module_node);
    std::string_view module = from_import ? text(module_node) : std::string_view();
    std::optional<Binding> found;
    bool wildcard = false;
    any_child(node, [&](TSNode child) {
      // The module is a child as well: without this skip, looking up `x` in `from x import y`
      // would match it as an imported name.
      if (from_import && child.id == module_node.id) return false;
      std::string_view kind = ts_node_type(child);
      if (kind == "wildcard_import") {
        wildcard = true;
      } else if (kind == "aliased_import") {
        if (names_it(field(child, fields_.alias))) {
          std::string imported(text(field(child, fields_.name)));
          found = from_import
                      ? ImportBinding{std::string(module), ImportedName::named(std::move(imported))}
                      : ImportBinding{std::move(imported), ImportedName::namespace_object()};
        }
      } else if (kind == "dotted_name") {
        std::string_view dotted = text(child);
        if (from_import) {
          if (dotted == name_) {
            found = ImportBinding{std::string(module), ImportedName::named(std::string(name_))};
          }
        } else if (dotted.substr(0, dotted.find('.')) == name_) {
          found = ImportBinding{std::string(dotted), ImportedName::namespace_object()};
        }
      }
      return wildcard || found.has_value();
    });
    // A wildcard does not say which names it brings in, so it counts as no declaration and the
    // walk goes on to later statements.
    if (wildcard) return std::nullopt;
    return found;
  }

  std::string_view source_;
  std::string_view name_;
  Fields fields_;
};

// Innermost first; a class body does not enclose the functions and lambdas defined in it.
std::vector<TSNode> enclosing_scopes(TSNode node) {
  auto chain = ancestors_of(node);
  std::vector<TSNode> scopes;
  // Set once the way outwards has passed a function or lambda; from then on classes are left out.
  // In a method, `x` therefore does not find an `x = 1` in the class body, while an `x` used
  // directly in that body does.
  bool inside_function = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!is_scope(*it)) continue;
    std::string_view kind = ts_node_type(*it);
    if (!(inside_function && kind == "class_definition")) scopes.push_back(*it);
    if (is_function_like(kind)) inside_function = true;
  }
  return scopes;
}

// An empty result means a null node or one that is not an identifier; both callers then stop
// without a lookup.
std::string_view identifier_name(std::string_view source, TSNode node) {
  if (ts_node_is_null(node) || !is_kind(node, "identifier")) return {};
  return node_text(source, node);
}

class PythonResolver final : public BindingResolver {
 public:
  std::optional<Binding> resolve(const TSTree*, std::string_view source,
                                 TSNode node) const override {
    std::string_view name = identifier_name(source, node);
    if (name.empty()) return std::nullopt;
    Lookup lookup(source, name, node);
    for (TSNode scope : enclosing_scopes(node)) {
      if (auto binding = lookup.scope_declarations(scope)) return binding;
    }
    return std::nullopt;
  }

  bool is_shadowed(const TSTree*, std::string_view source, TSNode node) const override {
    std::string_view name = identifier_name(source, node);
    if (name.empty()) return false;
    Lookup lookup(source, name, node);
    // Counts scopes, not statements: two assignments to `x` in one function count once, while a
    // parameter `x` inside a module that assigns `x` makes two.
    int declaring = 0;
    for (TSNode scope : enclosing_scopes(node)) {
      if (lookup.scope_declarations(scope) && ++declaring >= 2) return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<const BindingResolver> python_resolver_new() {
  return std::make_shared<PythonResolver>();
}

}  // namespace ostrivel::languages
