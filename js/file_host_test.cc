/*
 * Checks how handles map to syntax nodes and what the hosts of several rules on one file share.
 * The table tests parse a small source, pick nodes by child index and compare the table's answers
 * with the tree itself. The child, ancestor and parent queries register the nodes they return, so
 * the expected handle numbers hold only with the calls in the order written. The host tests cover
 * attachments, taken lists and the text's JavaScript string.
 */
#include "js/file_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

FileHost parse(std::string source, const languages::Language& language) {
  languages::Parser parser;
  parser.set_language(language.grammar());
  std::optional<languages::Tree> tree = parser.parse(source);
  // The text is moved only after the parser has read it; the host then owns tree and text, so
  // neither the parser nor the caller's string has to outlive this call.
  return new_file_host(std::move(*tree), std::move(source), "a.js");
}

// Every node of the tree with its ancestors (root first) as a walk over the children gives them.
void each_node(TSNode node, std::vector<TSNode>& chain,
               const std::function<void(TSNode, const std::vector<TSNode>&)>& visit) {
  visit(node, chain);
  const uint32_t count = ts_node_child_count(node);
  // Pushed after the visit, so a chain leaves out the node itself: the root gets an empty one, its
  // children just the root. The pop below restores it for the next sibling.
  chain.push_back(node);
  for (uint32_t i = 0; i < count; ++i) each_node(ts_node_child(node, i), chain, visit);
  chain.pop_back();
}

// `TSNode` is a C struct with no `==`, so lists of nodes are compared by their id pointers, in
// order.
std::vector<const void*> ids(const std::vector<TSNode>& nodes) {
  std::vector<const void*> out;
  for (const TSNode node : nodes) out.push_back(node.id);
  return out;
}

// The node at `path` of child indexes from the root.
TSNode at(const NodeTable& table, std::initializer_list<uint32_t> path) {
  TSNode node = table.root();
  for (const uint32_t i : path) node = ts_node_child(node, i);
  return node;
}

TEST(NodeTable, EveryNodeIsFoundAgainFromTheRoot) {
  std::string wide;
  // Each round adds a call, a comment and two empty statements at the top level, giving the root
  // hundreds of children: the wide-node case.
  for (int i = 0; i < 200; ++i) wide += "f(" + std::to_string(i) + "); // c\n;;\n";
  const std::string sources[] = {
      wide,
      "let x = ;\nfoo(\nclass { m() { return [1, , 2] } }",  // errors and missing nodes
      "const s = `a${b}c${`d${e}`}`; /* x */ <div a=\"1\">{y}</div>;",
      "",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source.substr(0, 40));
    FileHost host = parse(source, languages::JavaScript());
    NodeTable& table = *host.nodes;
    size_t visited = 0;
    std::vector<TSNode> start;
    each_node(table.root(), start, [&](TSNode node, const std::vector<TSNode>& chain) {
      ++visited;
      const std::optional<std::vector<TSNode>> found = table.ancestors(node);
      // A failed assertion returns from this lambda only; the walk goes on to the next node.
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(ids(*found), ids(chain));
    });
    EXPECT_GT(visited, 0u);
    // A null node must give nothing, not an empty list, which is the answer for the root.
    EXPECT_FALSE(table.ancestors(TSNode{}).has_value());
  }
}

TEST(NodeTable, HandlesAreNumberedOnFirstRegistrationAndKept) {
  FileHost host = parse("a; b; c;", languages::JavaScript());
  NodeTable& table = *host.nodes;
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.resolve(0)->id, table.root().id);

  // The third statement gets handle 1 because it is registered first: numbers follow registration,
  // not source position.
  EXPECT_EQ(table.intern(at(table, {2})), 1u);
  EXPECT_EQ(table.intern(at(table, {0, 0})), 2u);
  EXPECT_EQ(table.intern(at(table, {2})), 1u);
  EXPECT_EQ(table.intern(table.root()), 0u);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.resolve(2)->id, at(table, {0, 0}).id);
  EXPECT_FALSE(table.resolve(3).has_value());
  EXPECT_FALSE(table.resolve(4294967295u).has_value());

  // A node of a copy of the tree is the same node, kept as one of the table's own tree.
  TSTree* copy = ts_tree_copy(table.tree());
  const TSNode other = ts_node_child(ts_tree_root_node(copy), 1);
  // `other.tree` dangles from here on, but its id stays good because the copy shares its subtrees
  // with the table's tree. `intern` must therefore store the table's own tree pointer.
  ts_tree_delete(copy);
  EXPECT_EQ(table.intern(other), 3u);
  EXPECT_EQ(table.resolve(3)->tree, table.tree());
  EXPECT_EQ(ts_node_start_byte(*table.resolve(3)), 3u);
}

TEST(NodeTable, ChildrenAncestorsAndParents) {
  FileHost host = parse("f(a, b);", languages::JavaScript());
  NodeTable& table = *host.nodes;
  const NodeHandle args = table.intern(at(table, {0, 0, 1}));  // handle 1
  // `named_only` leaves the punctuation out.
  EXPECT_EQ(child_handles(table, args, true), (std::vector<NodeHandle>{2, 3}));
  EXPECT_EQ(table.resolve(3)->id, at(table, {0, 0, 1, 3}).id);
  // `a` and `b` keep 2 and 3 from the named query; only `(`, `,` and `)` are new, as 4, 5 and 6.
  EXPECT_EQ(child_handles(table, args, false), (std::vector<NodeHandle>{4, 2, 5, 3, 6}));
  EXPECT_TRUE(child_handles(table, 2, false).empty());
  EXPECT_TRUE(child_handles(table, 99, false).empty());
  // From `a` up: the arguments (1), then the call (7) and its statement (8), both registered here,
  // then the root (0).
  EXPECT_EQ(ancestor_handles(table, 2), (std::vector<NodeHandle>{1, 7, 8, 0}));
  EXPECT_TRUE(ancestor_handles(table, 0).empty());
  EXPECT_EQ(parent_handle(table, 2), std::optional<NodeHandle>(1));
  EXPECT_EQ(parent_handle(table, 0), std::nullopt);
  EXPECT_EQ(parent_handle(table, 99), std::nullopt);
}

TEST(NodeTable, DeepAncestorsCostTheirDepth) {
  // 40,000 nested arrays: the innermost number's ancestors are listed once, each registered.
  const size_t depth = 40000;
  FileHost host =
      parse(std::string(depth, '[') + "1" + std::string(depth, ']'), languages::JavaScript());
  NodeTable& table = *host.nodes;
  // A loop, not recursion, so the depth does not load the test's own stack.
  TSNode node = table.root();
  while (ts_node_named_child_count(node) > 0) node = ts_node_named_child(node, 0);
  const NodeHandle leaf = table.intern(node);
  const std::vector<NodeHandle> ancestors = ancestor_handles(table, leaf);
  // The 40,000 arrays plus the expression statement and the root; the leaf's own handle makes the
  // table one larger.
  EXPECT_EQ(ancestors.size(), depth + 2);
  EXPECT_EQ(ancestors.back(), 0u);
  EXPECT_EQ(table.size(), depth + 3);
  EXPECT_EQ(parent_handle(table, leaf), std::optional<NodeHandle>(ancestors.front()));
}

TEST(FileHost, AttachmentsAndTakenLists) {
  auto language = std::make_shared<languages::Python>();
  FileHost host = parse("x = 1\n", *language);
  EXPECT_FALSE(host.resolver || host.language || host.today || host.file_access);
  EXPECT_FALSE(*host.today_read);
  host = with_resolver(std::move(host), *language);
  host = with_language(std::move(host), language);
  host = with_today(std::move(host), "2024-01-02");
  host = with_files(std::move(host), std::make_shared<FileAccess>());
  EXPECT_EQ(host.resolver, languages::shared_python_resolver());
  EXPECT_EQ(*host.today, "2024-01-02");
  EXPECT_EQ(ts_node_type(host.nodes->root()), std::string_view("module"));
  host.report_list->push_back({});
  host.fact_list->push_back({"k", "{}"});
  EXPECT_EQ(take_reports(host).size(), 1u);
  EXPECT_EQ(take_facts(host).size(), 1u);
  // Taking empties the lists but leaves the list objects in place, so other holders of these
  // pointers still see the host's lists.
  EXPECT_TRUE(host.report_list->empty() && host.fact_list->empty());
}

// The hosts of several rules on one file share its text and its JavaScript string, which
// outlives any one of them.
TEST(FileHost, RulesOnOneFileShareTheTextAndItsString) {
  // Declared before the source and the hosts, so destroyed after them: the text's string must be
  // released while its runtime is alive.
  auto sandbox =
      create_sandbox({}, start_run_budget(Duration{60, 0}), ModuleSource{"/", {}, {}, {}});
  ASSERT_TRUE(sandbox.has_value());
  JSContext* ctx = sandbox->context();
  auto language = std::make_shared<languages::Python>();
  languages::Parser parser;
  parser.set_language(language->grammar());
  const std::string text = "x = 'é'\n";
  auto source = std::make_shared<SourceText>(text);
  auto first = std::make_unique<FileHost>(new_file_host(*parser.parse(text), source, "a.py"));
  FileHost second = new_file_host(*parser.parse(text), source, "a.py");
  EXPECT_EQ(first->nodes->source().data(), second.nodes->source().data());
  JSValue a = first->nodes->source_string(ctx);
  first.reset();
  JSValue b = second.nodes->source_string(ctx);
  // `a` is still held, so equal pointers mean the same string, not a new one at a reused address.
  EXPECT_EQ(JS_VALUE_GET_PTR(a), JS_VALUE_GET_PTR(b));
  const char* read = JS_ToCString(ctx, b);
  EXPECT_EQ(std::string(read), text);
  JS_FreeCString(ctx, read);
  JS_FreeValue(ctx, a);
  JS_FreeValue(ctx, b);
}

}  // namespace
}  // namespace ostrivel::js
