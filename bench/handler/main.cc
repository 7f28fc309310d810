// One rule with a `check` handler over a generated 1 MB JavaScript file with 10,000 matches,
// driven the way the per-file engine drives a host: the matches' nodes first, then per match
// the handles, the call deadline, a fresh `ctx` from the host's one builder (members made when
// first read, the sandbox's shapes kept), the global, and the call of the `check` the rule had
// when its config was evaluated.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/ctx.h"
#include "js/file_host.h"
#include "js/handler_result.h"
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

}  // namespace

int main() {
  const std::string source = generate();
  auto language = std::make_shared<languages::JavaScript>();
  languages::Parser parser;
  parser.set_language(language->grammar());
  auto tree = parser.parse(source);
  if (!tree) return 1;

  auto sandbox = js::create_sandbox({}, js::start_run_budget(js::Duration{600, 0}),
                                    js::ModuleSource{"/", {}, {}, {}});
  if (!sandbox) return 1;
  const auto config = js::evaluate_module(
      *sandbox, "/ostrivel.config.js",
      "globalThis.__ostrivelConfig = { rules: [{ check(ctx, m) {"
      " if (ctx.kind(ctx.parent(m.call)) === 'expression_statement')"
      "   ctx.report(m.call, { message: ctx.text(m.fn), fix: { node: m.fn, text: 'x' } });"
      " if (ctx.fileText.length === 0) throw new Error('no text');"
      "} }] };");
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  if (!js::lock_rule_handlers(*sandbox)) return 1;
  // As a worker's sandbox is, once its config is evaluated.
  if (!js::freeze_intrinsics(sandbox->context())) return 1;

  const Clock::time_point start = Clock::now();
  js::FileHost host = js::new_file_host(std::move(*tree), source, "src/big.js");
  host = js::with_resolver(std::move(host), *language);
  host = js::with_language(std::move(host), language);
  host = js::with_today(std::move(host), "2024-05-06");
  auto query =
      languages::compile_query(*language, "(call_expression function: (identifier) @fn) @call");
  if (!query) return 1;
  std::vector<std::vector<std::pair<std::string, TSNode>>> matches;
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
  const js::Duration timeout{1, 0};
  js::CheckCall check_call;
  js::CtxShapes ctx_shapes;
  js::CtxBuilder ctx_builder(host, sandbox->context(), ctx_shapes);
  std::vector<std::pair<std::string_view, js::NodeHandle>> handles;
  for (auto& entry : matches) {
    handles.clear();
    for (const auto& [name, node] : entry) handles.emplace_back(name, host.nodes->intern(node));
    const auto failure = js::call_handler(
        *sandbox, [&] { return ctx_builder.build(); },
        [&] { return check_call.call(*sandbox, 0, handles, timeout); }, timeout);
    if (failure) {
      std::fprintf(stderr, "%s\n", failure->message().c_str());
      return 1;
    }
  }
  const double call_ms = ms_since(calls);
  std::printf("file %zu bytes, %zu matches, %zu reports\n", source.size(), matches.size(),
              host.report_list->size());
  std::printf("query + node paths: %.1f ms\nhandler calls: %.1f ms (%.2f us per call)\n", query_ms,
              call_ms, call_ms * 1000 / static_cast<double>(matches.size()));
  return host.report_list->size() == static_cast<size_t>(kMatches) ? 0 : 1;
}
