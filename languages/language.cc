/*
 * Ties each language descriptor to a constant extension table, a tree-sitter grammar function and
 * a binding resolver, and builds the list of all four. The descriptors hold no state, so their
 * methods only return constants or forward to a function. JavaScript, TypeScript and Tsx share one
 * resolver function and Python uses another, while each has its own grammar.
 */
#include "languages/language.h"

extern "C" {
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
}

namespace ostrivel::languages {

namespace {

// These tables have static storage because extensions() returns spans that point into them and
// outlive the call.
constexpr std::string_view kJavaScriptExtensions[] = {"js", "mjs", "cjs", "jsx"};
constexpr std::string_view kTypeScriptExtensions[] = {"ts", "mts", "cts"};
constexpr std::string_view kTsxExtensions[] = {"tsx"};
constexpr std::string_view kPythonExtensions[] = {"py", "pyi"};

}  // namespace

uint32_t Language::abi_version() const {
  const TSLanguage* language = grammar();
  uint32_t version = ts_language_abi_version(language);
  // For a grammar compiled into the program this frees nothing, so the pointer that later
  // grammar() calls return stays usable.
  ts_language_delete(language);
  return version;
}

std::shared_ptr<const BindingResolver> JavaScript::resolver() const { return shared_js_resolver(); }
std::span<const std::string_view> JavaScript::extensions() const { return kJavaScriptExtensions; }
const TSLanguage* JavaScript::grammar() const { return tree_sitter_javascript(); }

std::shared_ptr<const BindingResolver> TypeScript::resolver() const { return shared_js_resolver(); }
std::span<const std::string_view> TypeScript::extensions() const { return kTypeScriptExtensions; }
const TSLanguage* TypeScript::grammar() const { return tree_sitter_typescript(); }

std::shared_ptr<const BindingResolver> Tsx::resolver() const { return shared_js_resolver(); }
std::span<const std::string_view> Tsx::extensions() const { return kTsxExtensions; }
const TSLanguage* Tsx::grammar() const { return tree_sitter_tsx(); }

std::shared_ptr<const BindingResolver> Python::resolver() const { return shared_python_resolver(); }
std::span<const std::string_view> Python::extensions() const { return kPythonExtensions; }
const TSLanguage* Python::grammar() const { return tree_sitter_python(); }

std::vector<LanguageRef> builtin_languages() {
  return {std::make_shared<TypeScript>(), std::make_shared<Tsx>(), std::make_shared<JavaScript>(),
          std::make_shared<Python>()};
}

}  // namespace ostrivel::languages
