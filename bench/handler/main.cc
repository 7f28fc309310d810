// Handler calls over a generated 1 MB JavaScript file with 10,000 matches, driven the way the
// per-file engine drives a host: the matches' nodes first, then per match the handles, the call
// deadline, a fresh `ctx` from the host's one builder (members made when first read, the
// sandbox's shapes kept), the global, and the call of the `check` the rule had when its config
// was evaluated. Three rules, each on a host of its own:
//   report   two captures; reads five members and reports each match with a fix
//   one      one capture; reads one member
//   empty    one capture; reads nothing (the call alone)
// `bench_handler [report|one|empty]` runs one of them. Each rule's calls are made by
// `run_calls`, so an instruction count of one rule's calls is
//   valgrind --tool=callgrind --toggle-collect='*run_calls*' bench_handler one
// divided by the 10,000 calls.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/ctx.h"
#include "js/file_host.h"
#include "js/handler_call.h"
#include "js/intrinsics.h"
#include "js/sandbox.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace {

using namespace ostrivel;
using Clock = std::chrono::steady_clock;

constexpr int kMatches = 10000;

struct Rule {
  const char* name;
  const char* query;
};

// In the order of the config's rules.
constexpr Rule kRules[] = {
    {"report", "(call_expression function: (identifier) @fn) @call"},
    {"one", "(call_expression function: (identifier) @fn)"},
    {"empty", "(call_expression function: (identifier) @fn)"},
};

constexpr std::string_view kConfig =
    "globalThis.__ostrivelConfig = { rules: [{ check(ctx, m) {"
    " if (ctx.kind(ctx.parent(m.call)) === 'expression_statement')"
    "   ctx.report(m.call, { message: ctx.text(m.fn), fix: { node: m.fn, text: 'x' } });"
    " if (ctx.fileText.length === 0) throw new Error('no text');"
    "} }, { check(ctx, m) {"
    " if (ctx.kind(m.fn) !== 'identifier') throw new Error('not an identifier');"
    "} }, { check(ctx, m) {} }] };";

std::string generate() {
  std::string out;
  const std::string padding(70, 'p');
  for (int i = 0; i < kMatches; ++i) {
    out += "call_" + std::to_string(i) + "(value, \"" + padding + "\"); // é\n";
  }
  return out;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using Matches = std::vector<std::vector<std::pair<std::string, TSNode>>>;

// The calls of rule `index` on `host`, one per match; false after a failed call.
[[gnu::noinline]] bool run_calls(js::Sandbox& sandbox, js::CtxShapes& shapes, js::FileHost& host,
                                 uint32_t index, const Matches& matches) {
  const js::Duration timeout{1, 0};
  js::CtxBuilder ctx_builder(host, sandbox.context(), shapes);
  std::vector<std::pair<std::string_view, js::NodeHandle>> handles;
  for (const auto& entry : matches) {
    handles.clear();
    for (const auto& [name, node] : entry) handles.emplace_back(name, host.nodes->intern(node));
    const auto failure = js::call_handler(
        sandbox, js::Handler::kCheck, index, [&] { return ctx_builder.check_args(handles); },
        timeout);
    if (failure) {
      std::fprintf(stderr, "%s\n", failure->message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::string_view> only =
      argc > 1 ? std::optional<std::string_view>(argv[1]) : std::nullopt;
  const std::string source = generate();
  auto language = std::make_shared<languages::JavaScript>();

  auto sandbox = js::create_sandbox({}, js::start_run_budget(js::Duration{600, 0}),
                                    js::ModuleSource{"/", {}, {}, {}});
  if (!sandbox) return 1;
  // As a worker's sandbox is: frozen before its config is evaluated, its handlers locked after.
  if (!js::freeze_intrinsics(sandbox->context())) return 1;
  const auto config = js::evaluate_module(*sandbox, "/ostrivel.config.js", kConfig);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  if (!js::lock_rule_handlers(*sandbox)) return 1;
  js::CtxShapes ctx_shapes;

  bool ran = false;
  for (uint32_t index = 0; index < std::size(kRules); ++index) {
    const Rule& rule = kRules[index];
    if (only && *only != rule.name) continue;
    ran = true;
    const Clock::time_point start = Clock::now();
    languages::Parser parser;
    parser.set_language(language->grammar());
    auto tree = parser.parse(source);
    if (!tree) return 1;
    js::FileHost host = js::new_file_host(std::move(*tree), source, "src/big.js");
    host = js::with_resolver(std::move(host), *language);
    host = js::with_language(std::move(host), language);
    host = js::with_today(std::move(host), "2024-05-06");
    auto query = languages::compile_query(*language, rule.query);
    if (!query) return 1;
    Matches matches;
    {
      languages::QueryMatches run(*query, host.nodes->root(), host.nodes->source());
      while (const languages::QueryMatch* match = run.next()) {
        auto& entry = matches.emplace_back();
        for (const auto& capture : match->captures) {
          entry.emplace_back(std::string(capture.name), capture.node);
        }
      }
    }
    const double query_ms = ms_since(start);

    const Clock::time_point calls = Clock::now();
    if (!run_calls(*sandbox, ctx_shapes, host, index, matches)) return 1;
    const double call_ms = ms_since(calls);
    std::printf("%-6s %zu matches, %zu reports; parse, query and node paths %.1f ms\n", rule.name,
                matches.size(), host.report_list->size(), query_ms);
    std::printf("%-6s handler calls: %.1f ms (%.2f us per call)\n", rule.name, call_ms,
                call_ms * 1000 / static_cast<double>(matches.size()));
    const size_t reports = index == 0 ? static_cast<size_t>(kMatches) : 0;
    if (matches.size() != static_cast<size_t>(kMatches) || host.report_list->size() != reports) {
      return 1;
    }
  }
  return ran ? 0 : 2;
}
