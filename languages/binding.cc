/*
 * Gives binding kinds their text and hands out one process-wide resolver for each language family.
 * The first call to an accessor builds the resolver, and the static keeps its own reference, so
 * the instance outlives callers that drop theirs.
 */
#include "languages/binding.h"

namespace ostrivel::languages {

std::string_view binding_kind_text(BindingKind kind) {
  switch (kind) {
    case BindingKind::Const:
      return "const";
    case BindingKind::Let:
      return "let";
    case BindingKind::Var:
      return "var";
    case BindingKind::Param:
      return "param";
    case BindingKind::Function:
      return "function";
    case BindingKind::Class:
      return "class";
    case BindingKind::CatchParam:
      return "catch-param";
    case BindingKind::Assignment:
      return "assignment";
    case BindingKind::Loop:
      return "loop";
    case BindingKind::ContextManager:
      return "context-manager";
    case BindingKind::Comprehension:
      return "comprehension";
  }
  // Reached only by a value outside the enumerators. With no `default`, compilers can warn when a
  // new kind lacks its text.
  return "";
}

// Function-local statics: C++ guarantees exactly one construction even when the first calls
// race, and every caller waits for it.
std::shared_ptr<const BindingResolver> shared_js_resolver() {
  static const std::shared_ptr<const BindingResolver> instance = js_resolver_new();
  return instance;
}

std::shared_ptr<const BindingResolver> shared_python_resolver() {
  static const std::shared_ptr<const BindingResolver> instance = python_resolver_new();
  return instance;
}

}  // namespace ostrivel::languages
