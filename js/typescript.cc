/*
 * Turns TypeScript source into JavaScript by overwriting the type syntax with spaces in a copy of
 * the same length, so what remains keeps its line and column. The source is parsed with the
 * TypeScript grammar and refused on a syntax error; a stack-driven walk over that tree then edits
 * the copy, and the JavaScript grammar parses the outcome as a final check. Syntax that would need
 * generated runtime code is not translated: the walk stops there with an error that carries its
 * position and a hint.
 */
#include "js/typescript.h"

#include <fmt/format.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/position.h"
#include "languages/syntax.h"

extern "C" const TSLanguage* tree_sitter_typescript();
extern "C" const TSLanguage* tree_sitter_javascript();

namespace ostrivel::js {

// The first grammar reads the rule's source, the second checks what is left after stripping.
Grammars builtin_grammars() { return {tree_sitter_typescript(), tree_sitter_javascript()}; }

namespace {

struct ConstructText {
  const char* display;
  const char* hint;
};

// `StripError::message` indexes this table with the numeric value of `UnsupportedConstruct` and no
// range check, so the entries must stay in the order of the enumerators, and a new construct needs
// its entry at the matching place.
constexpr std::array<ConstructText, 6> kConstructs = {{
    {"`enum` declarations", "use a plain object with `as const`, or a union of string literals"},
    {"`namespace` and `module` declarations", "use a module — a rule file is already one"},
    {"decorators", "call the function directly instead"},
    {"constructor parameter properties", "declare the field and assign it in the constructor body"},
    {"`import … =` declarations", "use `import x from '…'` or `import * as x from '…'`"},
    {"`accessor` fields", "declare a private field with a getter and a setter"},
}};

// `construct` matters only for `kUnsupported`; `message` does not read it for the other kinds, so
// their callers leave the default. The column counts bytes, as tree-sitter's points do, so a
// two-byte character earlier on the line moves it by two.
StripError error_at(StripError::Kind kind, TSNode node,
                    UnsupportedConstruct construct = UnsupportedConstruct::kEnum) {
  const TSPoint point = ts_node_start_point(node);
  return {kind, construct, core::one_based(point.row), core::one_based(point.column)};
}

// Fails only when the parser takes no language or returns no tree, and then without a position
// from the text. A syntax error still yields a tree, with ERROR or MISSING nodes in it, so callers
// must run `first_syntax_error` on the result.
Result<languages::Tree, StripError> parse_source(const TSLanguage* language,
                                                 std::string_view text) {
  const StripError failed{StripError::Kind::kNotTypeScript};
  languages::Parser parser;
  if (!parser.set_language(language)) return Unexpected(failed);
  std::optional<languages::Tree> tree = parser.parse(text);
  if (!tree) return Unexpected(failed);
  return std::move(*tree);
}

/// Preorder, children left to right: the first ERROR or MISSING node.
std::optional<TSNode> first_syntax_error(TSNode root) {
  if (!ts_node_has_error(root)) return std::nullopt;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::optional<TSNode> found;
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_error(node) || ts_node_is_missing(node)) {
      found = node;
      break;
    }
    // Only subtrees that contain an error are entered; the others are stepped over whole, which
    // keeps the search short in a large file.
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool more = true;
    // Climbs until some ancestor has a next sibling. When the cursor cannot climb further it is
    // back at the root, and the search ends.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

using languages::is_kind;
using languages::is_kind_in;

// Whether a node's source text (not its kind) is one of `words`.
bool text_in(std::string_view text, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// A node of these kinds is blanked with everything inside it, and its children are never visited.
// That is why `declare enum E { A }` passes: it is an `ambient_declaration`, so the walk never
// reaches the enum that it would refuse elsewhere.
constexpr std::array<std::string_view, 18> kBlankedWhole = {
    "type_annotation",           "type_arguments",
    "type_parameters",           "asserts_annotation",
    "type_predicate_annotation", "omitting_type_annotation",
    "adding_type_annotation",    "opting_type_annotation",
    "interface_declaration",     "type_alias_declaration",
    "ambient_declaration",       "implements_clause",
    "abstract_method_signature", "method_signature",
    "property_signature",        "construct_signature",
    "index_signature",           "call_signature",
};

// Type-only declarations that stand as statements of their own.
constexpr std::array<std::string_view, 4> kTypeOnlyDeclarations = {
    "interface_declaration", "type_alias_declaration", "ambient_declaration", "function_signature"};

// Statements whose body is one statement, not a block: a declaration cannot stand there.
constexpr std::array<std::string_view, 8> kSingleStatementBodies = {
    "if_statement",  "else_clause",      "while_statement",   "do_statement",
    "for_statement", "for_in_statement", "labeled_statement", "with_statement"};

// Where a blanked node stands among its neighbours; a class body takes ";" as a member too.
constexpr std::array<std::string_view, 5> kStatementContainers = {
    "program", "statement_block", "switch_case", "switch_default", "class_body"};

constexpr std::array<std::string_view, 4> kModifierWords = {"declare", "abstract", "override",
                                                            "readonly"};

// Unnamed tokens are included: the callers look among them for keywords and marks such as
// `readonly`, `?` and `!`.
std::vector<TSNode> children_of(TSNode node) {
  std::vector<TSNode> children;
  children.reserve(ts_node_child_count(node));
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      children.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return children;
}

// Works through an explicit stack instead of recursion, so deeply nested source does not use up
// the call stack. The buffer must start as a copy of the input, and every edit replaces bytes one
// for one, so a node's byte offsets hold in both. Input and buffer must outlive the object. After
// an error the buffer is only partly stripped and must be dropped.
class Stripper {
 public:
  Stripper(std::string_view input, std::string& buffer) : input_(input), buffer_(buffer) {}

  std::optional<StripError> run(TSNode root) {
    // The root has no parent, so it skips `visit_child`, whose rules depend on one.
    stack_.push_back({root, {}, false});
    while (!stack_.empty()) {
      const Item item = stack_.back();
      stack_.pop_back();
      // `visit_child` gets the first say and true ends the item; otherwise `strip_types` decides
      // by kind and may push more items.
      if (item.as_child && visit_child(item.node, item.parent)) continue;
      if (auto error = strip_types(item.node, item.parent)) return error;
    }
    return std::nullopt;
  }

 private:
  struct Item {
    TSNode node;
    TSNode parent;
    // False for the root and for the expression kept from an `as`, `satisfies` or `!`, which go
    // straight to `strip_types`.
    bool as_child;
  };

  std::string_view text_of(TSNode node) const {
    const uint32_t start = ts_node_start_byte(node);
    return input_.substr(start, ts_node_end_byte(node) - start);
  }

  void blank(uint32_t start, uint32_t end) {
    for (uint32_t i = start; i < end && i < buffer_.size(); ++i) {
      // Line breaks stay so that later lines keep their numbers. A character of several bytes
      // becomes as many spaces, which keeps the offsets.
      if (buffer_[i] != '\n' && buffer_[i] != '\r') buffer_[i] = ' ';
    }
  }
  void blank(TSNode node) { blank(ts_node_start_byte(node), ts_node_end_byte(node)); }

  // Blanks a node; when it is a statement after another one, a leading ";" keeps automatic
  // semicolon insertion from joining the statements around it.
  void blank_declaration(TSNode node) {
    blank(node);
    const TSNode parent = ts_node_parent(node);
    // Only a node standing directly in a statement list or class body gets the `;`. The annotation
    // in `let a: T = 1` hangs under a declarator, where a semicolon would cut the statement in
    // two.
    if (ts_node_is_null(parent) || !is_kind_in(parent, kStatementContainers)) return;
    if (ts_node_is_null(ts_node_prev_named_sibling(node))) return;
    const uint32_t start = ts_node_start_byte(node);
    // With `a`, then `interface I {}`, then `(b)` on three lines, plain spaces would leave `a`
    // followed by `(b)`, which JavaScript reads as the call `a(b)`. The `;` ends the first
    // statement.
    if (start < ts_node_end_byte(node)) buffer_[start] = ';';
  }

  // A line break between an arrow's parameters and `=>` is a syntax error, and a blanked
  // return type may leave one: the closing parenthesis moves to the type's last byte, so the
  // line breaks fall inside the parameter list.
  void keep_arrow_on_one_line(TSNode return_type) {
    const TSNode arrow = ts_node_parent(return_type);
    if (ts_node_is_null(arrow) || !is_kind(arrow, "arrow_function")) return;
    // An arrow's type parameters are also its direct children, and only the return type lies
    // between the parenthesis and `=>`.
    if (!ts_node_eq(ts_node_child_by_field_name(arrow, "return_type", 11), return_type)) return;
    const TSNode parameters = ts_node_child_by_field_name(arrow, "parameters", 10);
    if (ts_node_is_null(parameters)) return;
    const uint32_t close = ts_node_end_byte(parameters);
    const uint32_t end = ts_node_end_byte(return_type);
    // `close` is one past the parameter list, so its parenthesis is at `close - 1`. A bare
    // parameter, as in `a => a`, has no parenthesis to move.
    if (close == 0 || close >= end || input_[close - 1] != ')') return;
    if (input_.substr(close, end - close).find_first_of("\r\n") == std::string_view::npos) return;
    buffer_[close - 1] = ' ';
    // For `(a): {` and, on the next line, `} => a`, the `)` after `a` becomes a space and the `}`
    // becomes `)`. The line break now stands before the closing parenthesis, where it is allowed.
    buffer_[end - 1] = ')';
  }

  // Children are pushed right to left, so the leftmost is popped first and its whole subtree is
  // finished before the next sibling. Errors therefore surface in source order.
  void walk(TSNode node) {
    std::vector<TSNode> children = children_of(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack_.push_back({*it, node, true});
    }
  }

  // Climbs from a parameter through its list to the method and compares the method's name. The
  // climb starts at the node's parent, so when `visit_child` passes the method itself, as for
  // `private constructor()`, it meets the class body and answers false: that modifier can simply
  // be blanked.
  static bool is_constructor_parameter(TSNode node, std::string_view input) {
    TSNode current = ts_node_parent(node);
    while (!ts_node_is_null(current) &&
           (is_kind(current, "required_parameter") || is_kind(current, "optional_parameter") ||
            is_kind(current, "formal_parameters"))) {
      current = ts_node_parent(current);
    }
    if (ts_node_is_null(current) || !is_kind(current, "method_definition")) return false;
    const TSNode name = ts_node_child_by_field_name(current, "name", 4);
    if (ts_node_is_null(name)) return false;
    const uint32_t start = ts_node_start_byte(name);
    return input.substr(start, ts_node_end_byte(name) - start) == "constructor";
  }

  // `import type { A } from 'm'` has the bare token `type` as its second child. In `import type
  // from 'm'` the word is a binding inside a named clause, so that import is kept.
  static bool is_type_only_statement(TSNode node) {
    if (ts_node_child_count(node) < 2) return false;
    const TSNode second = ts_node_child(node, 1);
    return !ts_node_is_named(second) && is_kind(second, "type");
  }

  // For `export interface I {}` the whole statement has to go, since blanking the declaration
  // alone would leave a lone `export`.
  static bool exports_type_only_declaration(TSNode node) {
    const TSNode declaration = ts_node_child_by_field_name(node, "declaration", 11);
    return !ts_node_is_null(declaration) && is_kind_in(declaration, kTypeOnlyDeclarations);
  }

  // The walk's rules for one child of `parent`; true when the child is done.
  bool visit_child(TSNode child, TSNode parent) {
    if (!ts_node_is_named(child)) {
      const std::string_view text = text_of(child);
      // A `readonly` that would turn a constructor parameter into a field does not get this far:
      // `parameter` refuses it before pushing the children.
      if (text_in(text, kModifierWords)) {
        blank(child);
        return true;
      }
      if (text == "type" &&
          (is_kind(parent, "import_specifier") || is_kind(parent, "export_specifier"))) {
        blank(child);
        return true;
      }
      return false;
    }
    if (is_kind(child, "accessibility_modifier")) {
      if (is_constructor_parameter(parent, input_)) {
        // The bool result cannot carry an error, so it is parked in `error_`; returning false
        // sends the item on to `strip_types`, which returns the parked error before anything else.
        error_ = error_at(StripError::Kind::kUnsupported, child,
                          UnsupportedConstruct::kParameterProperty);
        return false;
      }
      blank(child);
      return true;
    }
    return false;
  }

  // Named children are skipped so that a field that is merely called `declare` or `accessor` is
  // not taken for one with that modifier.
  static bool has_unnamed_child(TSNode node, std::initializer_list<std::string_view> kinds) {
    for (const TSNode child : children_of(node)) {
      if (ts_node_is_named(child)) continue;
      for (std::string_view kind : kinds) {
        if (is_kind(child, kind)) return true;
      }
    }
    return false;
  }

  // Blanks every unnamed child whose kind is one of `marks` ("?", "!").
  void blank_marks(TSNode node, std::initializer_list<std::string_view> marks) {
    // Only direct children are looked at, so the `?` of a conditional expression in an
    // initializer, which sits deeper in the tree, survives.
    for (const TSNode child : children_of(node)) {
      if (ts_node_is_named(child)) continue;
      for (std::string_view mark : marks) {
        if (is_kind(child, mark)) blank(child);
      }
    }
  }

  std::optional<StripError> parameter(TSNode node) {
    const std::vector<TSNode> children = children_of(node);
    for (const TSNode child : children) {
      // Every modifier of a constructor parameter makes the parameter a field assignment.
      const bool modifier = is_kind(child, "accessibility_modifier") ||
                            is_kind(child, "override_modifier") ||
                            (!ts_node_is_named(child) && is_kind(child, "readonly"));
      if (modifier && is_constructor_parameter(node, input_)) {
        // `constructor(private a)` would have to become an assignment to `this.a`, which blanking
        // cannot produce.
        return error_at(StripError::Kind::kUnsupported, child,
                        UnsupportedConstruct::kParameterProperty);
      }
    }
    for (const TSNode child : children) {
      // Only the mark goes here; in `a?: T` the annotation is blanked later, when the walk reaches
      // it.
      if (!ts_node_is_named(child) && is_kind(child, "?")) blank(child);
    }
    walk(node);
    return std::nullopt;
  }

  void specifier(TSNode node) {
    const TSNode first = ts_node_child(node, 0);
    const bool type_only =
        ts_node_child_count(node) > 1 && !ts_node_is_named(first) && is_kind(first, "type");
    if (!type_only) {
      walk(node);
      return;
    }
    // Only the whole specifier can go: `{ type A, B }` must not keep `A` as a value binding.
    uint32_t end = ts_node_end_byte(node);
    const TSNode next = ts_node_next_sibling(node);
    // Taking the comma along turns `{ type A, B }` into a list holding just `B`; without that, the
    // list would start with a comma. For a last specifier the comma before it remains, which
    // JavaScript allows as a trailing one.
    if (!ts_node_is_null(next) && is_kind(next, ",")) end = ts_node_end_byte(next);
    blank(ts_node_start_byte(node), end);
  }

  // The order of the tests matters: a parked error comes first, then constructs that must be
  // refused, then what is blanked, and the special cases of a kind stand before its general one. A
  // node that no test matches is kept and its children are walked.
  std::optional<StripError> strip_types(TSNode node, TSNode parent) {
    if (error_) return error_;
    const std::string_view kind = ts_node_type(node);
    using K = StripError::Kind;
    if (kind == "enum_declaration") {
      return error_at(K::kUnsupported, node, UnsupportedConstruct::kEnum);
    }
    if (kind == "internal_module" || kind == "module") {
      return error_at(K::kUnsupported, node, UnsupportedConstruct::kNamespace);
    }
    if (kind == "decorator") {
      return error_at(K::kUnsupported, node, UnsupportedConstruct::kDecorator);
    }
    if (kind == "import_alias" || kind == "import_require_clause") {
      return error_at(K::kUnsupported, node, UnsupportedConstruct::kImportAssignment);
    }
    // Blanking the declaration in `if (a) type T = 1` would make the next statement the body of
    // the `if`, and it would then run only when `a` holds.
    if (is_kind_in(node, kTypeOnlyDeclarations) || is_kind_in(node, kBlankedWhole)) {
      // TypeScript allows a declaration only in a block or at the top of a module.
      if (!ts_node_is_null(parent) && is_kind_in(parent, kSingleStatementBodies)) {
        return error_at(K::kNotTypeScript, node);
      }
    }
    if (kind == "public_field_definition" && has_unnamed_child(node, {"accessor"})) {
      return error_at(K::kUnsupported, node, UnsupportedConstruct::kAccessor);
    }
    if (is_kind_in(node, kTypeOnlyDeclarations)) {
      blank_declaration(node);
    } else if (is_kind_in(node, kBlankedWhole)) {
      blank_declaration(node);
      // Has to follow the blanking, which would otherwise wipe out the parenthesis placed on the
      // type's last byte. Nodes that are not an arrow's return type are left alone.
      keep_arrow_on_one_line(node);
    } else if (kind == "as_expression" || kind == "satisfies_expression" ||
               kind == "non_null_expression") {
      const TSNode first = ts_node_named_child(node, 0);
      if (ts_node_is_null(first)) {
        walk(node);
      } else {
        // Everything after the operand goes, so `x as T` keeps `x`. In `x as unknown as T` the
        // operand is itself an `as_expression`; it is pushed and cut the same way.
        blank(ts_node_end_byte(first), ts_node_end_byte(node));
        stack_.push_back({first, node, false});
      }
    } else if (kind == "import_statement" || kind == "export_statement") {
      if (is_type_only_statement(node) ||
          (kind == "export_statement" && exports_type_only_declaration(node))) {
        blank_declaration(node);
      } else {
        walk(node);
      }
    } else if (kind == "required_parameter" && ts_node_named_child_count(node) > 0 &&
               is_kind(ts_node_named_child(node, 0), "this")) {
      // JavaScript has no `this` parameter, so it goes with its comma: `f(this: W, a)` keeps only
      // `a` in its list.
      uint32_t end = ts_node_end_byte(node);
      const TSNode next = ts_node_next_sibling(node);
      if (!ts_node_is_null(next) && is_kind(next, ",")) end = ts_node_end_byte(next);
      blank(ts_node_start_byte(node), end);
    } else if (kind == "required_parameter" || kind == "optional_parameter") {
      return parameter(node);
    } else if (kind == "import_specifier" || kind == "export_specifier") {
      specifier(node);
    } else if (kind == "public_field_definition" &&
               has_unnamed_child(node, {"declare", "abstract"})) {
      // Such a field emits nothing; keeping its name would define it as undefined and shadow
      // what a base class assigns or a subclass's accessor.
      blank_declaration(node);
    } else if (kind == "public_field_definition" || kind == "method_definition") {
      // The name and initializer stay: `a?: T = 1` loses its `?` here and its annotation during
      // the walk.
      blank_marks(node, {"?", "!"});
      walk(node);
    } else if (kind == "variable_declarator") {
      blank_marks(node, {"!"});
      walk(node);
    } else if (!ts_node_is_named(node) && is_kind_in(node, kModifierWords)) {
      blank(node);
    } else {
      walk(node);
    }
    return error_;
  }

  // Never edited, so tests on source text see the original even where the buffer is already
  // blanked.
  std::string_view input_;
  std::string& buffer_;
  std::vector<Item> stack_;
  std::optional<StripError> error_;
};

}  // namespace

std::string StripError::message() const {
  switch (kind) {
    case Kind::kUnsupported: {
      const ConstructText& text = kConstructs[static_cast<size_t>(construct)];
      return fmt::format(
          "{} are not supported in rule files\n  at line {}, column {}\n  they generate runtime "
          "code, so there is no type syntax to remove — {}",
          text.display, line, column, text.hint);
    }
    case Kind::kNotTypeScript:
      return fmt::format("rule module is not valid TypeScript\n  at line {}, column {}", line,
                         column);
    // Leads to the return after the switch, which also covers a value outside the enumeration.
    case Kind::kInvalidOutput:
      break;
  }
  return fmt::format(
      "internal error: type stripping produced invalid JavaScript at line {}, column {}\n  this "
      "is a bug in ostrivel, not in the rule — please report it with the rule source",
      line, column);
}

Result<std::string, StripError> typescript_to_javascript(const Grammars& grammars,
                                                         std::string_view text) {
  auto typescript_tree = parse_source(grammars.typescript, text);
  if (!typescript_tree) return Unexpected(typescript_tree.error());
  const TSNode root = typescript_tree->root();
  // The stripper trusts node kinds and byte ranges, so a tree that the parser had to patch up must
  // not reach it.
  if (auto node = first_syntax_error(root)) {
    return Unexpected(error_at(StripError::Kind::kNotTypeScript, *node));
  }
  std::string buffer(text);
  if (auto error = Stripper(text, buffer).run(root)) return Unexpected(*error);
  auto javascript_tree = parse_source(grammars.javascript, buffer);
  if (!javascript_tree) return Unexpected(javascript_tree.error());
  // The TypeScript grammar accepts more than TypeScript does (a lone `extends`, import
  // attributes, declarations only a declaration file may hold): what is left after the types
  // are gone and does not parse as JavaScript is the module's fault, reported where it stands.
  if (auto node = first_syntax_error(javascript_tree->root())) {
    // Stripping moves no byte, so a position in the JavaScript tree is also the position in the
    // original text.
    return Unexpected(error_at(StripError::Kind::kNotTypeScript, *node));
  }
  return buffer;
}

}  // namespace ostrivel::js
