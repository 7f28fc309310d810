/*
 * Serves the MCP methods of a connection: a table maps each method name to a handler, and the one
 * for `tools/call` picks a tool by name, runs it on a freshly loaded project and wraps its text as
 * a tool result. Failures take two routes. A malformed call becomes an `RpcError`, while a project
 * that does not load, a check that fails or an unknown rule id becomes an ordinary result with
 * `isError` set. One run memo, held by the `tools/call` handler, carries work from one check to
 * the next.
 */
#include "server/mcp.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

#include "core/text.h"
#include "engine/project_loading.h"
#include "engine/run.h"
#include "report/render.h"

namespace ostrivel::server {
namespace {

constexpr std::string_view kServerName = "ostrivel";
constexpr std::string_view kServerVersion = OSTRIVEL_VERSION;

// `mcp_tool_list` announces these names and `mcp_call_tool` compares against them, so the two stay
// in step. The message about a missing `rule` argument spells the explain tool's name out again
// and has to change with it.
constexpr std::string_view kCheckTool = "ostrivel_check";
constexpr std::string_view kRulesTool = "ostrivel_rules";
constexpr std::string_view kExplainTool = "ostrivel_explain";

/// What a tool's work gives: its text and whether it failed.
struct ToolText {
  // The defaults let `mcp_call_tool` declare an empty result before it picks a tool, and let a
  // tool return just a text and a flag when it has no note.
  ToolText(std::string text_ = {}, bool is_error_ = false, std::string note_ = {})
      : text(std::move(text_)), is_error(is_error_), note(std::move(note_)) {}
  std::string text;
  bool is_error;
  // A second text content, when the result has something to say beside its report.
  std::string note;
};

// For tools without arguments. `Json::object()` is spelled out because a default `Json` is null
// and would be written as `null` instead of `{}`.
Json empty_object_schema() { return Json{{"properties", Json::object()}, {"type", "object"}}; }

Json explain_schema() {
  const Json rule = {{"description",
                      "Namespaced rule id, as it appears in a violation — for example "
                      "`ostrivel/no-default-export`."},
                     {"type", "string"}};
  // The braces decide the shape: `{{"rule", rule}}` holds a name and value pair and becomes an
  // object, while `{"rule"}` holds a lone string and becomes the array `["rule"]`.
  return Json{{"properties", {{"rule", rule}}}, {"required", {"rule"}}, {"type", "object"}};
}

Json tool(std::string_view name, std::string_view description, Json schema) {
  return Json{{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}};
}

// A load error is reduced to its message here, so that each tool can return it as the text of a
// failed result.
Result<engine::Project, std::string> load(const ServerSettings& settings, bool use_cache) {
  // The rules and explain tools check no file: they only read the mark of compiled queries.
  auto project =
      engine::load_project(settings.path, settings.config, use_cache,
                           use_cache ? engine::QueriesMark::WithCache : engine::QueriesMark::Read);
  if (!project) return Unexpected(project.error().message());
  return std::move(project).value();
}

ToolText run_check_tool(const ServerSettings& settings, engine::RunMemo* memo) {
  auto project = load(settings, /*use_cache=*/true);
  if (!project) return {std::move(project).error(), true};
  // The memo is optional, as `mcp_call_tool` defaults it to null, so it is tested before its
  // groups are reached; `check_project` gets the pointer as it is.
  if (memo != nullptr) engine::share_query_groups(project->rules, memo->query_groups);
  auto outcome = engine::check_project(*project, memo);
  if (!outcome) return {engine::fmt_engine_error(outcome.error()), true};
  report::CardMap cards;
  // The renderer gets the card of every configured rule, whether or not it was violated.
  for (const engine::CompiledRule& rule : project->rules) cards.emplace(rule.id, rule.card);
  const report::ReportSummary summary{outcome->files_discovered, outcome->files_parsed,
                                      /*warn_only=*/false};
  // A file no rule could run on is named beside the report, so that "No violations." is never
  // said of it in silence.
  std::string note;
  // With no such file the note stays empty, and `mcp_text_result` then adds no second content.
  for (const engine::NotCheckedFile& file : outcome->not_checked) {
    note += engine::not_checked_sentence(file) + "\n";
  }
  // Violations are a successful run, so the flag stays false however many there are; true is kept
  // for a project that could not be loaded or checked.
  return {report::render_report(report::ReportFormat::Agent, /*plain=*/true, outcome->violations,
                                summary, cards),
          false, std::move(note)};
}

ToolText run_rules_tool(const ServerSettings& settings) {
  auto project = load(settings, /*use_cache=*/false);
  if (!project) return {std::move(project).error(), true};
  // Without this the text would be empty; having no rules is an answer, not a failure.
  if (project->rules.empty()) return {"no rules are configured\n", false};
  std::string text;
  for (const engine::CompiledRule& rule : project->rules) {
    text += fmt::format("{} [{}] — {}\n", rule.id.str(), core::severity_name(rule.severity),
                        rule.card.message);
  }
  return {std::move(text), false};
}

// Matches the exact id and gathers the ids it passes over, so a miss can list them without a
// second walk. With rules `a` and `b`, asking for `c` ends in `configured: a, b`; with no rules it
// ends in `configured: none`.
ToolText run_explain_tool(const ServerSettings& settings, const std::string& wanted) {
  auto project = load(settings, /*use_cache=*/false);
  if (!project) return {std::move(project).error(), true};
  std::vector<std::string> configured;
  for (const engine::CompiledRule& rule : project->rules) {
    std::string id = rule.id.str();
    if (id == wanted) {
      const core::Card& card = rule.card;
      return {fmt::format("{} [{}]\n{}\nFix: {}\nBad:  {}\nGood: {}\n", id,
                          core::severity_name(rule.severity), card.message, card.remediation,
                          card.bad, card.good),
              false};
    }
    configured.push_back(std::move(id));
  }
  const std::string list =
      configured.empty() ? "none" : fmt::format("{}", fmt::join(configured, ", "));
  return {fmt::format("no rule `{}` is configured\n  configured: {}", wanted, list), true};
}

RpcError invalid_params(std::string message) {
  return RpcError{kInvalidParams, std::move(message)};
}

// Only a failed send is passed on as an error. An `RpcError` or a failed tool result is a normal
// answer, and the connection goes on.
Result<Flow, ServerError> answer(Connection& connection, const Incoming& request,
                                 MethodOutcome outcome) {
  if (auto sent = connection.reply(request, std::move(outcome)); !sent) {
    return Unexpected(std::move(sent).error());
  }
  return Flow::kContinue;
}

// For notifications that need no action: nothing is written back.
Result<Flow, ServerError> ignore(Connection&, const Incoming&) { return Flow::kContinue; }

}  // namespace

Json mcp_initialize_result() {
  // The request's params are not read, so the same protocol version is sent whatever the client
  // asked for.
  return Json{{"capabilities", {{"tools", Json::object()}}},
              {"protocolVersion", kMcpProtocolVersion},
              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
}

Json mcp_tool_list() {
  // An array keeps the tools in the order they are pushed. A new tool also needs a branch in
  // `mcp_call_tool`, or calling it ends in "no tool".
  Json tools = Json::array();
  tools.push_back(tool(kCheckTool,
                       "Check the project against its architectural rules. Returns every "
                       "violation, grouped by rule, with the remediation for each and a good and "
                       "bad example. Run this after editing code to find conventions the change "
                       "broke.",
                       empty_object_schema()));
  tools.push_back(tool(kRulesTool,
                       "List the rules this project has configured, with what each one enforces. "
                       "Use it to find out which conventions apply here before writing code, "
                       "rather than after.",
                       empty_object_schema()));
  tools.push_back(tool(kExplainTool,
                       "Explain one rule: what it checks, why, and what to do instead, with a "
                       "good and bad example. Call it with the id from a violation to find out "
                       "how to fix it.",
                       explain_schema()));
  return Json{{"tools", std::move(tools)}};
}

Json mcp_text_result(std::string_view text, bool is_error, std::string_view note) {
  Json content = Json::array();
  content.push_back(Json{{"text", text}, {"type", "text"}});
  // A string that is not UTF-8 would make `serialize_outgoing` replace the whole reply with its
  // fixed error, so the note is decoded first.
  if (!note.empty())
    content.push_back(Json{{"text", core::decode_utf8_lossy(note)}, {"type", "text"}});
  return Json{{"content", std::move(content)}, {"isError", is_error}};
}

MethodOutcome mcp_call_tool(const ServerSettings& settings, const Json& params,
                            engine::RunMemo* memo) {
  // `params` is null when the request has none; that gets the same answer as an object without a
  // string `name`.
  if (!params.is_object()) return invalid_params("`name` is required");
  const auto name_member = params.find("name");
  if (name_member == params.end() || !name_member->is_string()) {
    return invalid_params("`name` is required");
  }
  const std::string& name = name_member->get_ref<const std::string&>();
  ToolText result;
  if (name == kCheckTool) {
    result = run_check_tool(settings, memo);
  } else if (name == kRulesTool) {
    result = run_rules_tool(settings);
  } else if (name == kExplainTool) {
    // Only this branch reads `arguments`; the other two tools ignore whatever is sent there.
    const auto arguments = params.find("arguments");
    if (arguments == params.end() || !arguments->is_object()) {
      return invalid_params("`ostrivel_explain` needs a `rule` argument");
    }
    const auto rule = arguments->find("rule");
    if (rule == arguments->end() || !rule->is_string()) {
      return invalid_params("`ostrivel_explain` needs a `rule` argument");
    }
    result = run_explain_tool(settings, rule->get<std::string>());
  } else {
    return invalid_params(fmt::format("no tool `{}`", name));
  }
  return mcp_text_result(result.text, result.is_error, result.note);
}

MethodTable mcp_methods() {
  // Each check call loads the project afresh; only what gives the answer that working it out
  // again would give is kept from one call to the next, for the connection's life.
  auto memo = std::make_shared<engine::RunMemo>();
  // The `tools/call` handler captures the shared pointer by value, so the memo lives as long as
  // the handler does and copies of the handler share it. Each call of `mcp_methods` starts with a
  // new memo.
  return {
      {"initialize",
       [](Connection& connection, const Incoming& request) {
         return answer(connection, request, mcp_initialize_result());
       }},
      {"notifications/initialized", ignore},
      {"initialized", ignore},
      {"ping", [](Connection& connection,
                  const Incoming& request) { return answer(connection, request, Json::object()); }},
      {"tools/list",
       [](Connection& connection, const Incoming& request) {
         return answer(connection, request, mcp_tool_list());
       }},
      {"tools/call",
       [memo](Connection& connection, const Incoming& request) {
         // A call without an id still runs in full; its answer is then dropped.
         return answer(connection, request,
                       mcp_call_tool(connection.settings(), request.params, memo.get()));
       }},
  };
}

}  // namespace ostrivel::server
