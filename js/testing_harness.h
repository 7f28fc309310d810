#pragma once
/// A test harness for `ctx`: parses a source, builds a `FileHost` over it and its `ctx` objects
/// as the check engine does, and runs JavaScript as a rule's `check` handler through the engine's
/// handler call (`call_handler`) of "globalThis.__ostrivelConfig.rules[0].check(ctx, m)".
/// Header-only, for tests.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "js/ctx.h"
#include "js/file_host.h"
#include "js/handler_call.h"
#include "js/sandbox.h"
#include "js/testing_script.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace ostrivel::js::testing {

/// What the host carries; the defaults are those of a `check` handler's host.
struct HarnessOptions {
  languages::LanguageRef language = std::make_shared<languages::JavaScript>();
  std::string path = "src/a.js";
  bool with_resolver = true;
  bool with_language = true;
  std::optional<std::string> today = "2024-05-06";
  std::shared_ptr<FileAccess> files;
  /// Members made on first read (as the engine does), or all with each object: made by the
  /// harness as soon as the object is built (`make_every_member`), for comparison.
  bool lazy_members = true;
  /// The config module the sandbox evaluates, its rules' handlers then fixed as the engine
  /// fixes them (`lock_rule_handlers`).
  std::string_view config;
};

/// The handler's return value as JSON text ("undefined" when it returned nothing), or the
/// failure's `JsError` text.
struct HandlerResult {
  std::optional<std::string> value;
  std::optional<std::string> error;
  /// The value, or "FAILED: " and the error.
  std::string text() const { return value ? *value : "FAILED: " + error.value_or(""); }
};

using Captures = std::vector<std::pair<std::string, NodeHandle>>;

/// The rule module: one rule whose `check` runs the handler body last installed by `run`.
/// `__err(f)` gives the name and message of what `f` throws, or "no error".
inline constexpr std::string_view kHarnessConfig = R"js(
globalThis.__err = (f) => {
  try { f(); return 'no error'; } catch (e) { return (e && e.name) + ': ' + (e && e.message); }
};
globalThis.__ostrivelConfig = { rules: [{ check(ctx, m) { return globalThis.__handler(ctx, m); } }] };
)js";

/// Makes every own member of `object` that is not made yet, as describing it does (a getter is
/// not called); false with the exception pending when the engine fails.
inline bool make_every_member(JSContext* ctx, JSValueConst object) {
  JSPropertyEnum* names = nullptr;
  uint32_t count = 0;
  if (JS_GetOwnPropertyNames(ctx, &names, &count, object, JS_GPN_STRING_MASK | JS_GPN_SYMBOL_MASK) <
      0) {
    return false;
  }
  bool made = true;
  for (uint32_t i = 0; i < count && made; ++i) {
    JSPropertyDescriptor desc;
    const int has = JS_GetOwnProperty(ctx, &desc, object, names[i].atom);
    made = has >= 0;
    if (has > 0) {
      JS_FreeValue(ctx, desc.value);
      JS_FreeValue(ctx, desc.getter);
      JS_FreeValue(ctx, desc.setter);
    }
  }
  JS_FreePropertyEnum(ctx, names, count);
  return made;
}

class Harness {
 public:
  /// Every call has `call_timeout`, and the sandbox's run budget is never below twice that: a
  /// test that must meet another limit first (the memory ceiling) gives one it cannot reach.
  explicit Harness(std::string source, HarnessOptions options = {},
                   Duration call_timeout = kDefaultTimeout)
      : timeout_(call_timeout),
        sandbox_(
            make_sandbox(call_timeout, options.config.empty() ? kHarnessConfig : options.config)),
        host_(make_host(std::move(source), options)) {}

  static constexpr Duration kDefaultTimeout{5, 0};
  /// A per-call timeout no test reaches.
  static constexpr Duration kUnreachableTimeout{24 * 3600, 0};

  FileHost& host() { return host_; }
  Sandbox& sandbox() { return *sandbox_; }
  JSContext* context() { return sandbox_->context(); }

  /// Runs `body` as the body of `check(ctx, m)` with `m` holding `captures`.
  HandlerResult run(std::string_view body, const Captures& captures = {}) {
    HandlerResult out;
    const std::string install =
        "globalThis.__result = undefined; globalThis.__handler = function (ctx, m) {"
        " const __v = (() => {" +
        std::string(body) +
        "\n})(); globalThis.__result = __v === undefined ? 'undefined' : JSON.stringify(__v); };";
    if (auto installed = evaluate_script(*sandbox_, install, timeout_); !installed) {
      out.error = installed.error().message();
      return out;
    }
    if (!builder_) builder_ = std::make_unique<CtxBuilder>(host_, context(), ctx_shapes_);
    std::vector<std::pair<std::string_view, NodeHandle>> handles(captures.begin(), captures.end());
    const auto args = [&]() -> Result<HandlerArgs, EvalFailure> {
      auto made = builder_->check_args(handles);
      if (made && !lazy_members_ && !make_every_member(context(), made->ctx.get())) {
        return Unexpected(exception_text(context()));
      }
      return made;
    };
    if (auto failure = call_handler(*sandbox_, Handler::kCheck, 0, args, timeout_)) {
      out.error = failure->message();
      return out;
    }
    auto value = evaluate_script_text(*sandbox_, "globalThis.__result", timeout_);
    if (value) {
      out.value = std::move(*value);
    } else {
      out.error = value.error().message();
    }
    return out;
  }

  /// Moves on to another file in the same sandbox: later calls get a `ctx` over a new host.
  void next_file(std::string source, const HarnessOptions& options = {}) {
    builder_.reset();
    host_ = make_host(std::move(source), options);
  }

  /// `run(body).text()`.
  std::string eval(std::string_view body, const Captures& captures = {}) {
    return run(body, captures).text();
  }

  /// Runs `query` over the whole tree as the engine does (paths first, then handles per match)
  /// and calls `body` once per match; stops at the first failure.
  std::vector<HandlerResult> run_matches(std::string_view query, std::string_view body) {
    std::vector<HandlerResult> out;
    auto compiled = languages::compile_query(*options_language_, query);
    if (!compiled) {
      out.push_back({std::nullopt, compiled.error().message()});
      return out;
    }
    std::vector<std::vector<std::pair<std::string, TSNode>>> matches;
    {
      languages::QueryMatches run_query(*compiled, host_.nodes->root(), host_.nodes->source());
      while (const languages::QueryMatch* match = run_query.next()) {
        auto& entry = matches.emplace_back();
        for (const auto& capture : match->captures) {
          entry.emplace_back(std::string(capture.name), capture.node);
        }
      }
    }
    for (auto& entry : matches) {
      Captures captures;
      for (const auto& [name, node] : entry) captures.emplace_back(name, host_.nodes->intern(node));
      out.push_back(run(body, captures));
      if (out.back().error) break;
    }
    return out;
  }

 private:
  static std::unique_ptr<Sandbox> make_sandbox(Duration call_timeout, std::string_view config) {
    const Duration run{std::max<uint64_t>(60, 2 * call_timeout.seconds), 0};
    auto sandbox =
        create_sandbox(SandboxLimits{}, start_run_budget(run), ModuleSource{"/", {}, {}, {}});
    if (!sandbox) return nullptr;
    auto out = std::make_unique<Sandbox>(std::move(*sandbox));
    (void)evaluate_module(*out, "/ostrivel.config.js", config);
    (void)lock_rule_handlers(*out);
    return out;
  }

  FileHost make_host(std::string source, const HarnessOptions& options) {
    options_language_ = options.language;
    lazy_members_ = options.lazy_members;
    languages::Parser parser;
    parser.set_language(options.language->grammar());
    std::optional<languages::Tree> tree = parser.parse(source);
    FileHost host = new_file_host(std::move(*tree), std::move(source), options.path);
    if (options.with_resolver) host = with_resolver(std::move(host), *options.language);
    if (options.with_language) host = with_language(std::move(host), options.language);
    if (options.today) host = with_today(std::move(host), *options.today);
    if (options.files) host = with_files(std::move(host), options.files);
    return host;
  }

  Duration timeout_;
  // Declared before the host: the host (and its cached JavaScript string) goes first.
  std::unique_ptr<Sandbox> sandbox_;
  languages::LanguageRef options_language_;
  bool lazy_members_ = true;
  FileHost host_;
  // The builder of the current host's `ctx` objects, made on its first call.
  std::unique_ptr<CtxBuilder> builder_;
  // Hold values of the sandbox: declared after it, so destroyed before it.
  CtxShapes ctx_shapes_;
};

}  // namespace ostrivel::js::testing
