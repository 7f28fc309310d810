// Every module text must parse as TypeScript, and every rule's query must compile against each
// grammar the rule runs on. The queries and languages are read out of the module texts
// themselves, so the test follows the sources rather than a copy of them.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builtin-rules/builtin_source.h"

extern "C" {
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
}

namespace ostrivel::builtin_rules {
namespace {

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// Gives back a tree that outlives its parser, since tree-sitter trees stand on their own. The tree
// holds byte offsets and not the text, so a caller must keep `text` alive for as long as it reads
// nodes through `node_text`.
Tree parse_typescript(std::string_view text) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_typescript());
  Tree tree(
      ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size())));
  ts_parser_delete(parser);
  return tree;
}

std::string_view node_text(std::string_view text, TSNode node) {
  return text.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
}

/// The contents of a string or template literal without interpolation or escapes.
std::string literal_contents(std::string_view text, TSNode node) {
  std::string_view literal = node_text(text, node);
  // Only without interpolation and escapes are the source bytes also the literal's value. A
  // failure here is recorded and the function still returns the raw text.
  EXPECT_TRUE(literal.find("${") == std::string_view::npos) << literal;
  EXPECT_TRUE(literal.find('\\') == std::string_view::npos) << literal;
  // Drops the one-byte quote at each end: `"tsx"` is 5 bytes, so `substr(1, 3)` gives `tsx`.
  return std::string(literal.substr(1, literal.size() - 2));
}

/// The values of every `key: value` pair with the given key, in source order.
void find_pairs(std::string_view text, TSNode node, std::string_view key,
                std::vector<TSNode>& values) {
  if (std::string_view(ts_node_type(node)) == "pair") {
    // The 3 here and the 5 below are the lengths of the field names. The key is compared as source
    // text, so a key written in quotes would not match.
    TSNode name = ts_node_child_by_field_name(node, "key", 3);
    if (node_text(text, name) == key)
      values.push_back(ts_node_child_by_field_name(node, "value", 5));
  }
  // The children of a matching pair are searched too, and visiting a node before its children
  // keeps the values in source order.
  for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
    find_pairs(text, ts_node_named_child(node, i), key, values);
  }
}

const TSLanguage* grammar(std::string_view language) {
  if (language == "typescript") return tree_sitter_typescript();
  if (language == "tsx") return tree_sitter_tsx();
  if (language == "javascript") return tree_sitter_javascript();
  if (language == "python") return tree_sitter_python();
  return nullptr;
}

TEST(ModuleSyntax, EveryModuleParsesAsTypeScriptWithoutErrors) {
  for (const BuiltinModule& module : builtin_modules()) {
    SCOPED_TRACE(module.name);
    Tree tree = parse_typescript(module.source);
    ASSERT_NE(tree, nullptr);
    // tree-sitter yields a tree even for broken text, so a non-null tree proves nothing; the
    // root's flag covers errors anywhere below it.
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  }
}

TEST(ModuleSyntax, EveryRuleQueryCompilesForEachOfItsLanguages) {
  int rules = 0;
  for (const BuiltinModule& module : builtin_modules()) {
    if (module.name == "paths") continue;
    SCOPED_TRACE(module.name);
    Tree tree = parse_typescript(module.source);
    TSNode root = ts_tree_root_node(tree.get());
    std::vector<TSNode> queries;
    std::vector<TSNode> languages;
    find_pairs(module.source, root, "query", queries);
    find_pairs(module.source, root, "language", languages);
    // Guards `queries[0]` below; a failed assertion ends the whole test, leaving later modules
    // unchecked.
    ASSERT_EQ(queries.size(), 1u);
    ASSERT_LE(languages.size(), 1u);
    // A rule that names no language is tried with both grammars, while `language: "python"` leaves
    // `python` alone.
    std::vector<std::string> names = {"typescript", "tsx"};
    if (!languages.empty()) names = {literal_contents(module.source, languages[0])};
    const std::string query = literal_contents(module.source, queries[0]);
    // A query without a capture can compile and still hand nothing to its rule.
    EXPECT_NE(query.find('@'), std::string::npos) << query;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const TSLanguage* language = grammar(name);
      ASSERT_NE(language, nullptr);
      uint32_t error_offset = 0;
      TSQueryError error = TSQueryErrorNone;
      TSQuery* compiled = ts_query_new(language, query.data(), static_cast<uint32_t>(query.size()),
                                       &error_offset, &error);
      EXPECT_EQ(error, TSQueryErrorNone)
          << "at offset " << error_offset << ": " << query.substr(error_offset, 40);
      if (compiled != nullptr) ts_query_delete(compiled);
    }
    ++rules;
  }
  // Keeps the loop from passing on an empty module list; adding or removing a rule means changing
  // this number.
  EXPECT_EQ(rules, 6);
}

}  // namespace
}  // namespace ostrivel::builtin_rules
