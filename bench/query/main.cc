// Compiles queries of several shapes, each filled up to a given size, for the TypeScript
// grammar, and prints the time each compile took: the cost of the largest query a rule or
// `ctx.querySubtree` may hand over. Usage: bench_query [bytes...] (default: the limit)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "languages/compiled_query.h"
#include "languages/language.h"

namespace {

struct Shape {
  const char* name;
  std::string head;  // once, first
  std::string unit;  // repeated while it fits; "$" stands for the repetition's number
  std::string tail;  // once, last
};

std::vector<Shape> shapes() {
  std::vector<Shape> out = {
      {"one-node patterns", "", "(number) @x\n", ""},
      {"patterns with a predicate", "", "((identifier) @x (#eq? @x \"never\"))\n", ""},
      {"wildcard patterns", "(number) @x\n", "_", ""},
      {"anonymous-node patterns", "(number) @x\n", "\"?\"", ""},
      {"wildcard children", "(program ", "_", ") @p"},
      {"alternation of kinds", "[", "(number) (string) (identifier) ", "] @x"},
      {"alternation of wildcards", "[", "_", "] @x"},
      {"field patterns", "",
       "(call_expression function: (member_expression object: (identifier) @o property: "
       "(property_identifier) @p) arguments: (arguments (string) @s))\n",
       ""},
      {"distinct captures", "", "(identifier) @c$\n", ""},
      {"distinct predicate texts", "((identifier) @x (#any-of? @x", " \"t$\"", "))"},
      {"repetitions", "(program ", "(_)* ", ") @p"},
      // Where a node's children may come in many orders, the pattern check explores them all.
      {"repetitions in a block", "(statement_block", " (_)*", ") @b"},
      {"repetitions in arguments", "(arguments", " (_)*", ") @a"},
      {"repetitions in a template", "(template_string", " (_)*", ") @t"},
      {"short repetitions in blocks", "", "(statement_block (_)* (_)* (_)* (_)* (_)* (_)*) @b\n",
       ""},
      {"short repetitions in templates", "", "(template_string (_)* (_)* (_)* (_)* (_)* (_)*) @t\n",
       ""},
  };
  // Nested patterns up to the nesting limit, repeated.
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "(_ ";
  nested += "(identifier) @i";
  for (int i = 0; i < 200; ++i) nested += ")";
  out.push_back({"patterns nested 200 deep", "", nested + "\n", ""});
  return out;
}

std::string fill(const Shape& shape, size_t bytes) {
  std::string text = shape.head;
  for (size_t n = 0;; ++n) {
    std::string unit = shape.unit;
    if (const size_t mark = unit.find('$'); mark != std::string::npos) {
      unit.replace(mark, 1, std::to_string(n));
    }
    if (text.size() + unit.size() + shape.tail.size() > bytes) break;
    text += unit;
  }
  return text + shape.tail;
}

// The thread's processor time: what the compile costs, however busy the machine is.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes.push_back(ostrivel::languages::kMaxQueryBytes);
  const ostrivel::languages::TypeScript language;
  for (size_t bytes : sizes) {
    for (const Shape& shape : shapes()) {
      const std::string text = fill(shape, bytes);
      const double start = cpu_ms();
      auto compiled = ostrivel::languages::compile_query(language, text);
      const double ms = cpu_ms() - start;
      const std::string outcome = compiled ? std::string("compiled") : compiled.error().message();
      std::printf("%8zu bytes  %-28s %9.2f ms  %s\n", text.size(), shape.name, ms,
                  outcome.substr(0, outcome.find('\n')).c_str());
    }
  }
  return 0;
}
