// Resolves every identifier of a generated 5,000-line file, for each resolver family, and
// prints the time taken. Usage: bench_resolver [lines]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "languages/language.h"
#include "languages/syntax.h"

namespace {

using ostrivel::languages::Language;

// A wide module: imports, then functions with parameters, nested blocks and locals.
std::string typescript_source(int lines) {
  std::string out;
  int n = 0;
  // A tenth of the lines are imports, 500 of 5,000. n goes on as the running line count in the
  // next loop.
  for (; n < lines / 10; ++n) {
    out += "import { name" + std::to_string(n) + " as alias" + std::to_string(n) + " } from \"mod" +
           std::to_string(n % 50) + "\";\n";
  }
  for (int f = 0; n < lines; ++f) {
    std::string i = std::to_string(f);
    // Only alias0 to alias49 are used, so these names are all bound once there are 50 imports,
    // that is from 500 lines up.
    out += "export function fn" + i + "(a: number, { b, c = alias" + std::to_string(f % 50) +
           " }: Opts, ...rest: T[]) {\n";
    out += "  const local" + i + " = a + b;\n";
    out += "  for (let k = 0; k < rest.length; k++) {\n";
    // The inner `a` hides the parameter of the same name, which gives is_shadowed something to
    // find. fn9 calls fn4, and fn0 refers to itself.
    out +=
        "    if (k > c) { let a = local" + i + " * k; use(a, fn" + std::to_string(f / 2) + "); }\n";
    out += "  }\n";
    out += "  return name0(local" + i + ", alias" + std::to_string(f % 50) + ");\n";
    out += "}\n";
    // The function above is seven lines long. Functions are added whole, so the file may run up to
    // six lines over: 643 of them after 500 imports make 5,001.
    n += 7;
  }
  return out;
}

// The same layout in Python, with six lines to a function: 500 imports and 750 functions make
// exactly 5,000 lines.
std::string python_source(int lines) {
  std::string out;
  int n = 0;
  for (; n < lines / 10; ++n) {
    out += "from mod" + std::to_string(n % 50) + " import name" + std::to_string(n) + " as alias" +
           std::to_string(n) + "\n";
  }
  for (int f = 0; n < lines; ++f) {
    std::string i = std::to_string(f);
    out += "def fn" + i + "(a, b=1, *rest, **kw):\n";
    out += "    local" + i + " = a + b\n";
    out += "    for k in rest:\n";
    out += "        if k > b:\n";
    // `v` belongs to the comprehension's own scope, while `k` is read from the loop around it.
    out += "            values = [v * k for v in kw]\n";
    out += "    return alias" + std::to_string(f % 50) + "(local" + i + ", fn" +
           std::to_string(f / 2) + ")\n";
    n += 6;
  }
  return out;
}

// Walks the tree in document order with a cursor instead of recursion, so deep nesting does not
// use up the stack. Only the exact kind counts: in `rest.length` the grammar calls `length` a
// property_identifier, so just `rest` is taken.
std::vector<TSNode> identifiers(TSNode root) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  bool more = true;
  while (more) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (std::string_view(ts_node_type(node)) == "identifier") out.push_back(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    // With no child to enter, climbs until some ancestor has a next sibling. Failing to find a
    // parent means the cursor is back at the root, and the walk is over.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

void run(const Language& language, const std::string& source) {
  ostrivel::languages::Parser parser;
  if (!parser.set_language(language.grammar())) std::abort();
  auto tree = parser.parse(source);
  if (!tree) std::abort();
  // Collected before the clock starts. The nodes point into the tree, so it must outlive the loop
  // below.
  auto nodes = identifiers(tree->root());
  auto resolver = language.resolver();
  size_t bound = 0;
  size_t shadowed = 0;
  auto start = std::chrono::steady_clock::now();
  // Both questions are put for a node, so the time per identifier is that of a resolve and an
  // is_shadowed together.
  for (TSNode node : nodes) {
    if (resolver->resolve(tree->get(), source, node)) ++bound;
    if (resolver->is_shadowed(tree->get(), source, node)) ++shadowed;
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // 20 ms over 10,000 identifiers prints as 2.00 us each; a source without identifiers prints 0
  // rather than dividing by zero.
  std::printf(
      "%-10s %7zu bytes %6zu identifiers (%zu bound, %zu shadowed): %.1f ms, %.2f us each\n",
      std::string(language.id()).c_str(), source.size(), nodes.size(), bound, shadowed, ms,
      nodes.empty() ? 0.0 : 1000.0 * ms / static_cast<double>(nodes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
  run(ostrivel::languages::TypeScript(), typescript_source(lines));
  run(ostrivel::languages::Python(), python_source(lines));
  return 0;
}
