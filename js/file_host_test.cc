#include "js/file_host.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrivel::js {
namespace {

FileHost parse(std::string source, const languages::Language& language) {
  languages::Parser parser;
  parser.set_language(language.grammar());
  std::optional<languages::Tree> tree = parser.parse(source);
  return new_file_host(std::move(*tree), std::move(source), "a.js");
}

// Every node of the tree with the child-index path a cursor walk gives it.
void each_node(TSNode node, ChildPath& path,
               const std::function<void(TSNode, const ChildPath&)>& visit) {
  visit(node, path);
  const uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    path.push_back(i);
    each_node(ts_node_child(node, i), path, visit);
    path.pop_back();
  }
}

TEST(NodeTable, EveryNodeHasItsOwnPathBackFromTheRoot) {
  std::string wide;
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
    ChildPath start;
    each_node(table.root(), start, [&](TSNode node, const ChildPath& path) {
      ++visited;
      EXPECT_EQ(node_path(table, node), std::optional<ChildPath>(path));
      const std::optional<TSNode> walked = table.walk(path);
      ASSERT_TRUE(walked.has_value());
      EXPECT_EQ(walked->id, node.id);
    });
    EXPECT_GT(visited, 0u);
  }
}

TEST(NodeTable, HandlesAreNumberedOnFirstRegistrationAndKept) {
  FileHost host = parse("a; b; c;", languages::JavaScript());
  NodeTable& table = *host.nodes;
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(*table.path(0), ChildPath{});
  EXPECT_EQ(table.resolve(0)->id, table.root().id);
  EXPECT_EQ(node_path(table, table.root()), std::optional<ChildPath>(ChildPath{}));

  EXPECT_EQ(node_at_path(table, {2}), std::optional<NodeHandle>(1));
  EXPECT_EQ(node_at_path(table, {0, 0}), std::optional<NodeHandle>(2));
  EXPECT_EQ(node_at_path(table, {2}), std::optional<NodeHandle>(1));
  EXPECT_EQ(table.intern(table.root(), {7, 7}), 0u);
  EXPECT_EQ(*table.path(0), ChildPath{});
  EXPECT_EQ(node_at_path(table, {3}), std::nullopt);
  EXPECT_EQ(node_at_path(table, {0, 0, 0}), std::nullopt);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.resolve(3).has_value());
  EXPECT_FALSE(table.resolve(4294967295u).has_value());
}

TEST(NodeTable, ChildrenAncestorsAndParents) {
  FileHost host = parse("f(a, b);", languages::JavaScript());
  NodeTable& table = *host.nodes;
  const NodeHandle args = *node_at_path(table, {0, 0, 1});  // handle 1
  // `named_only` leaves the punctuation out; the paths still count it.
  EXPECT_EQ(child_handles(table, args, true), (std::vector<NodeHandle>{2, 3}));
  EXPECT_EQ(*table.path(3), (ChildPath{0, 0, 1, 3}));
  EXPECT_EQ(child_handles(table, args, false), (std::vector<NodeHandle>{4, 2, 5, 3, 6}));
  EXPECT_TRUE(child_handles(table, 2, false).empty());
  EXPECT_TRUE(child_handles(table, 99, false).empty());
  EXPECT_EQ(ancestor_handles(table, 2), (std::vector<NodeHandle>{1, 7, 8, 0}));
  EXPECT_TRUE(ancestor_handles(table, 0).empty());
  EXPECT_EQ(parent_handle(table, 2), std::optional<NodeHandle>(1));
  EXPECT_EQ(parent_handle(table, 0), std::nullopt);
  EXPECT_EQ(parent_handle(table, 99), std::nullopt);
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
  EXPECT_TRUE(host.report_list->empty() && host.fact_list->empty());
}

}  // namespace
}  // namespace ostrivel::js
