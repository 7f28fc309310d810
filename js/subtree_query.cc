#include "js/subtree_query.h"

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "js/binding.h"
#include "js/ctx_members.h"
#include "js/memory_ceiling.h"
#include "js/sandbox.h"
#include "languages/query_footprint.h"
#include "languages/query_run.h"

namespace ostrivel::js {

namespace {

// A compiled query depends only on its language and its text, so a worker compiles a text once
// for the run, not once per rule and file: the hosts' caches take their outcomes from here.
// Outcomes are kept in the order they were made and the oldest let go once they hold more than
// `kWorkerQueryBytes`, so rule code that makes ever new texts cannot grow it without bound; it
// belongs to the worker's thread, like the hosts that use it, and counts toward no sandbox's
// ceiling (each host's entry still does, as if the host had compiled it).
class WorkerQueries {
 public:
  static constexpr uint64_t kWorkerQueryBytes = 8u << 20;

  struct Outcome {
    QueryCache::mapped_type value;
    uint64_t held = 0;  // what a host's entry of it counts toward the ceiling
  };

  const Outcome* find(const languages::Language& language, std::string_view text) {
    key_.assign(language.id());
    key_.push_back('\0');
    key_.append(text);
    auto it = entries_.find(key_);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // Keeps `outcome` for the text `find` was last asked about.
  void keep(const Outcome& outcome) {
    const uint64_t bytes = outcome.held + key_.size();
    if (bytes > kWorkerQueryBytes) return;
    while (bytes_ + bytes > kWorkerQueryBytes && !order_.empty()) {
      auto oldest = entries_.find(order_.front());
      bytes_ -= oldest->second.held + oldest->first.size();
      entries_.erase(oldest);
      order_.pop_front();
    }
    entries_.emplace(key_, outcome);
    order_.push_back(key_);
    bytes_ += bytes;
  }

 private:
  std::unordered_map<std::string, Outcome> entries_;
  std::deque<std::string> order_;
  uint64_t bytes_ = 0;
  std::string key_;
};

WorkerQueries& worker_queries() {
  thread_local WorkerQueries queries;
  return queries;
}

WorkerQueries::Outcome compile_outcome(const languages::Language& language, std::string_view text) {
  auto compiled = languages::compile_query(language, text);
  WorkerQueries::Outcome outcome;
  if (compiled) {
    // The shared query's control block sits beside it.
    outcome.held = languages::query_footprint(*compiled, text) + 2 * sizeof(void*);
    outcome.value = std::make_shared<const languages::CompiledQuery>(std::move(*compiled));
  } else {
    std::string error = languages::fmt_query_error(compiled.error());
    outcome.held = error.size();
    outcome.value = std::move(error);
  }
  return outcome;
}

}  // namespace

Result<std::shared_ptr<const languages::CompiledQuery>, std::string> compile_cached(
    QueryCache& cache, const languages::Language& language, std::string_view text,
    const std::function<bool(uint64_t bytes)>& admit) {
  auto it = cache.find(text);
  if (it == cache.end()) {
    WorkerQueries& shared = worker_queries();
    const WorkerQueries::Outcome* found = shared.find(language, text);
    WorkerQueries::Outcome made;
    if (found == nullptr) {
      made = compile_outcome(language, text);
      shared.keep(made);
      found = &made;
    }
    if (!admit(tree_entry_bytes<QueryCache>(text.size()) + found->held)) {
      return std::shared_ptr<const languages::CompiledQuery>();
    }
    it = cache.emplace(std::string(text), found->value).first;
  }
  if (const auto* error = std::get_if<std::string>(&it->second)) return Unexpected(*error);
  return std::get<std::shared_ptr<const languages::CompiledQuery>>(it->second);
}

namespace {

using CaptureNodes = std::vector<std::pair<std::string, TSNode>>;

struct QueryArgs {
  std::optional<TSNode> node;
  NodeHandle handle = 0;
  std::shared_ptr<const languages::CompiledQuery> query;
};

// The argument checks and the query lookup, which comes before the node is looked at.
std::optional<QueryArgs> read_args(const NativeCall& call, const FileHost& host) {
  if (!check_arity(call, 2)) return std::nullopt;
  const std::optional<NodeHandle> handle = to_handle(call.ctx, call.args[0]);
  if (!handle) return std::nullopt;
  const std::optional<std::string> text = to_string_arg(call.ctx, call.args[1]);
  if (!text) return std::nullopt;
  // The cache lives as long as the host: what it keeps counts toward the sandbox's ceiling, as
  // reports do, or ever new query texts would grow it without bound.
  auto query = compile_cached(*host.query_cache, *host.language, *text,
                              [&](uint64_t bytes) { return hold_native_memory(call.ctx, bytes); });
  if (!query) {
    throw_type_error(call.ctx, query.error());
    return std::nullopt;
  }
  if (*query == nullptr) {
    JS_ThrowOutOfMemory(call.ctx);
    return std::nullopt;
  }
  return QueryArgs{host.nodes->resolve(*handle), *handle, std::move(*query)};
}

// A subtree query runs inside the handler's call, so under its deadline and the run's budget:
// past either, matching stops with the engine's own interruption pending, as a long loop of
// rule code would.
bool stop_query(void* ctx) { return stop_after_native_call(static_cast<JSContext*>(ctx)); }

// Runs `query` under `root`, each accepted match handed to `take`, which returns true to end
// the run early. False, with the exception pending, when matching was stopped or dropped a
// match (which would leave the rule silently fewer of them).
template <typename Take>
bool run_query(JSContext* ctx, const languages::CompiledQuery& query, TSNode root,
               const NodeTable& table, Take take) {
  const languages::MatchStop stop{&stop_query, ctx};
  languages::QueryMatches run(query, root, table.source(), &stop);
  while (const languages::QueryMatch* match = run.next()) {
    if (take(*match)) return true;
  }
  switch (run.end()) {
    case languages::MatchEnd::Exhausted:
      return true;
    case languages::MatchEnd::LimitExceeded:
    case languages::MatchEnd::WorkExceeded: {
      // The engine formats a thrown message into 256 bytes: the error gets the whole text.
      const std::string text = languages::match_end_message(run.end(), run.nodes());
      JS_ThrowPlainError(ctx, "%s", "");
      JSValue error = JS_GetException(ctx);
      JS_DefinePropertyValueStr(ctx, error, "message",
                                JS_NewStringLen(ctx, text.data(), text.size()),
                                JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
      JS_Throw(ctx, error);
      return false;
    }
    case languages::MatchEnd::Stopped:
      return false;
  }
  return false;
}

CaptureNodes capture_nodes(const languages::QueryMatch& match) {
  CaptureNodes out;
  out.reserve(match.captures.size());
  for (const languages::QueryCapture& capture : match.captures) {
    out.emplace_back(std::string(capture.name), capture.node);
  }
  return out;
}

// Registers the captures and builds their match object; quantified captures keep the last.
JSValue match_object(JSContext* ctx, NodeTable& table, const CaptureNodes& captures) {
  std::vector<std::pair<std::string, NodeHandle>> handles;
  for (const auto& [name, node] : captures) handles.emplace_back(name, table.intern(node));
  Value object(ctx, JS_NewObject(ctx));
  if (object.is_exception()) return JS_EXCEPTION;
  for (const auto& [name, handle] : handles) {
    Atom atom(ctx, name);
    if (atom.get() == JS_ATOM_NULL ||
        JS_DefinePropertyValue(ctx, object.get(), atom.get(), handle_value(ctx, handle),
                               JS_PROP_C_W_E) < 0) {
      return JS_EXCEPTION;
    }
  }
  return object.release();
}

JSValue query_subtree(const NativeCall& call, const FileHost& host) {
  const std::optional<QueryArgs> args = read_args(call, host);
  if (!args) return JS_EXCEPTION;
  NodeTable& table = *host.nodes;
  std::vector<CaptureNodes> matches;
  if (args->node && !run_query(call.ctx, *args->query, *args->node, table,
                               [&](const languages::QueryMatch& match) {
                                 matches.push_back(capture_nodes(match));
                                 return false;
                               })) {
    return JS_EXCEPTION;
  }
  Value array(call.ctx, JS_NewArray(call.ctx));
  if (array.is_exception()) return JS_EXCEPTION;
  for (size_t i = 0; i < matches.size(); ++i) {
    JSValue object = match_object(call.ctx, table, matches[i]);
    if (JS_IsException(object) ||
        JS_SetPropertyUint32(call.ctx, array.get(), static_cast<uint32_t>(i), object) < 0) {
      return JS_EXCEPTION;
    }
  }
  return array.release();
}

JSValue closest_ancestor(const NativeCall& call, const FileHost& host) {
  const std::optional<QueryArgs> args = read_args(call, host);
  if (!args) return JS_EXCEPTION;
  if (!args->node) return JS_UNDEFINED;
  NodeTable& table = *host.nodes;
  const std::optional<std::vector<TSNode>> chain = table.ancestors(*args->node);
  if (!chain) return JS_UNDEFINED;
  const std::vector<TSNode>& ancestors = *chain;
  for (size_t k = ancestors.size(); k-- > 0;) {
    const TSNode ancestor = ancestors[k];
    std::optional<CaptureNodes> chosen;
    const bool ran =
        run_query(call.ctx, *args->query, ancestor, table, [&](const languages::QueryMatch& match) {
          for (const languages::QueryCapture& capture : match.captures) {
            if (capture.node.id == ancestor.id) {
              chosen = capture_nodes(match);
              return true;
            }
          }
          return false;
        });
    if (!ran) return JS_EXCEPTION;
    if (chosen) return match_object(call.ctx, table, *chosen);
  }
  return JS_UNDEFINED;
}

}  // namespace

namespace {

// The host fields the two members hold.
FileHost query_shares(const FileHost& host) {
  return FileHost{.nodes = host.nodes, .query_cache = host.query_cache, .language = host.language};
}

}  // namespace

MemberGroup<2> subtree_query_members() {
  static constexpr FunctionMember kMembers[] = {
      {"querySubtree", 2,
       [](const FileHost& host) -> NativeFn {
         return [shares = query_shares(host)](const NativeCall& call) {
           return query_subtree(call, shares);
         };
       }},
      {"closestAncestor", 2, [](const FileHost& host) -> NativeFn {
         return [shares = query_shares(host)](const NativeCall& call) {
           return closest_ancestor(call, shares);
         };
       }}};
  return kMembers;
}

}  // namespace ostrivel::js
