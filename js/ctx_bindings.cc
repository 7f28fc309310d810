/*
 * Answers what an identifier refers to, as the four `ctx` functions returned at the end. Each call
 * takes the same path: the arguments are read and checked, the host's resolver is asked afresh
 * about the node, and its answer becomes a JavaScript value. A bad argument throws, whereas a host
 * without a resolver or a handle that names no node gives the member's empty answer. Nothing is
 * kept between calls except the node table and the resolver that each native function holds.
 */
#include <optional>
#include <string>
#include <vector>

#include "js/ctx_members.h"

namespace ostrivel::js {
namespace {

using languages::Binding;
using languages::ImportBinding;
using languages::ImportedName;

// When `failed` is set an exception is pending and the other fields are not to be used. An empty
// `node` without `failed` means a well-formed handle that names no node.
struct BindingArgs {
  bool failed = false;
  std::optional<TSNode> node;
  std::vector<std::string> texts;
};

// The count check, then the node, then each text argument that is required or passed.
BindingArgs read_args(const NativeCall& call, int length, size_t text_args,
                      const NodeTable& table) {
  BindingArgs out;
  const NodeArg first = node_arg(call, length, table);
  if (first.failed) {
    out.failed = true;
    return out;
  }
  // Argument 0 is the node, so texts start at 1. An omitted optional text is left out of `texts`,
  // but an explicit `undefined` counts as passed and throws; arguments past `text_args` are
  // ignored.
  for (size_t i = 1; i <= text_args && i < call.args.size(); ++i) {
    auto text = to_string_arg(call.ctx, call.args[i]);
    if (!text) {
      out.failed = true;
      return out;
    }
    out.texts.push_back(std::move(*text));
  }
  out.node = first.node;
  return out;
}

std::optional<Binding> resolve(const FileHost& host, TSNode node) {
  return host.resolver->resolve(host.nodes->tree(), host.nodes->source(), node);
}

// The result points into `binding`, so callers keep the resolved value in a local of their own.
// Passing the temporary from `resolve` directly would leave the pointer dangling.
const ImportBinding* as_import(const std::optional<Binding>& binding) {
  return binding ? std::get_if<ImportBinding>(&*binding) : nullptr;
}

// Compares with the name the module exports, not the local one: for `import { join as id }`,
// "join" matches and "id" does not.
bool takes_name(const ImportedName& imported, std::string_view name) {
  switch (imported.kind) {
    case ImportedName::Kind::Default:
      return name == "default";
    case ImportedName::Kind::Namespace:
      return name == "*";
    case ImportedName::Kind::Named:
      return name == imported.name;
  }
  return false;
}

// A member over the binding of its node; `empty` when there is no resolver or no node.
template <typename Answer>
NativeFn binding_member(const FileHost& host, int length, size_t text_args, JSValue empty,
                        Answer answer) {
  // `empty` is returned on many calls without being duplicated, so it has to be a constant such as
  // JS_FALSE or JS_UNDEFINED; a reference-counted value would be released by its first receiver.
  return [host = FileHost{.nodes = host.nodes, .resolver = host.resolver}, length, text_args, empty,
          answer](const NativeCall& call) -> JSValue {
    const BindingArgs args = read_args(call, length, text_args, *host.nodes);
    // Tested before the resolver, so wrong arguments throw even on a host that has none.
    if (args.failed) return JS_EXCEPTION;
    if (!host.resolver || !args.node) return empty;
    return answer(call.ctx, host, *args.node, args.texts);
  };
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  const size_t first_star = pattern.find('*');
  const std::string_view head = pattern.substr(0, first_star);
  if (!text.starts_with(head)) return false;
  std::string_view rest = text.substr(head.size());
  // Without a star `head` is the whole pattern, so the match is plain equality.
  if (first_star == std::string_view::npos) return rest.empty();
  std::vector<std::string_view> pieces;
  for (size_t from = first_star + 1;;) {
    const size_t star = pattern.find('*', from);
    pieces.push_back(pattern.substr(from, star == std::string_view::npos ? star : star - from));
    if (star == std::string_view::npos) break;
    from = star + 1;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (piece.empty()) continue;
    // The last piece must end what is left, without reusing matched characters: for "a*a" on "a"
    // the head takes the only "a", and the empty rest fails.
    if (i + 1 == pieces.size()) return rest.ends_with(piece);
    // Taking the leftmost match leaves the longest rest for later pieces, so no backtracking is
    // needed. For "a*b*c" on "a-x-b-y-c", "b" is found at 3 of "-x-b-y-c", leaving "-y-c", which
    // ends in "c".
    const size_t at = rest.find(piece);
    if (at == std::string_view::npos) return false;
    rest = rest.substr(at + piece.size());
  }
  return true;
}

MemberGroup<4> binding_members() {
  // Static storage keeps the returned span valid. Each `length` is repeated in its
  // `binding_member` call, where it is the minimum argument count, so the two must agree.
  static constexpr FunctionMember kMembers[] = {
      {"resolvesToImport", 2,
       [](const FileHost& host) -> NativeFn {
         return binding_member(host, 2, 2, JS_FALSE,
                               [](JSContext* c, const FileHost& h, TSNode node,
                                  const std::vector<std::string>& texts) {
                                 const auto binding = resolve(h, node);
                                 const ImportBinding* import = as_import(binding);
                                 bool yes = import != nullptr && import->module == texts[0];
                                 if (yes && texts.size() > 1)
                                   yes = takes_name(import->imported, texts[1]);
                                 return JS_NewBool(c, yes);
                               });
       }},
      {"isImportedFrom", 2,
       [](const FileHost& host) -> NativeFn {
         return binding_member(
             host, 2, 1, JS_FALSE,
             [](JSContext* c, const FileHost& h, TSNode node,
                const std::vector<std::string>& texts) {
               const auto binding = resolve(h, node);
               const ImportBinding* import = as_import(binding);
               return JS_NewBool(c, import != nullptr && wildcard_match(texts[0], import->module));
             });
       }},
      {"bindingKind", 1,
       [](const FileHost& host) -> NativeFn {
         return binding_member(
             host, 1, 0, JS_UNDEFINED,
             [](JSContext* c, const FileHost& h, TSNode node,
                const std::vector<std::string>&) -> JSValue {
               const auto binding = resolve(h, node);
               if (!binding) return JS_UNDEFINED;
               if (std::holds_alternative<ImportBinding>(*binding)) {
                 return new_string(c, "import").release();
               }
               // `std::get` throws for an alternative other than `LocalBinding`, so a further kind
               // of binding needs its own branch before this.
               return new_string(c, languages::binding_kind_text(
                                        std::get<languages::LocalBinding>(*binding).kind))
                   .release();
             });
       }},
      {"isShadowed", 1, [](const FileHost& host) -> NativeFn {
         return binding_member(
             host, 1, 0, JS_FALSE,
             [](JSContext* c, const FileHost& h, TSNode node, const std::vector<std::string>&) {
               return JS_NewBool(c,
                                 h.resolver->is_shadowed(h.nodes->tree(), h.nodes->source(), node));
             });
       }}};
  return kMembers;
}

}  // namespace ostrivel::js
