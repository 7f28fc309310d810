#pragma once
/// Test helper: rule sets whose handlers read every node member of `ctx` for every capture and
/// report all of it (with a safe fix on the captured node), and small sources of every shape a
/// query pass meets. A rule of a set must report the same on a file whether it runs with the
/// other rules of its set (one query pass for all of them) or alone. Header-only: the binary
/// test of the query pass and the check's fuzz target share it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::testing {

/// One probing rule: its query and, when not empty, the text its `fileContains` gate asks for.
struct ProbeRule {
  std::string_view query;
  std::string_view file_contains = {};
};

struct ProbeRuleSet {
  std::string_view name;
  std::vector<ProbeRule> rules;
};

/// Identical, overlapping and unrelated queries; captures of the root and of the first and last
/// node; anonymous nodes; quantified captures; predicates; content gates; patterns without
/// captures. Every query holds for typescript and tsx alike.
inline const std::vector<ProbeRuleSet>& probe_rule_sets() {
  static const std::vector<ProbeRuleSet> sets = {
      {"identical_roots", {{"(program) @p"}, {"(program) @p"}, {"(program) @p"}}},
      {"identical_and_other", {{"(identifier) @i"}, {"(comment) @c"}, {"(identifier) @i"}}},
      {"overlapping",
       {{"(identifier) @i"},
        {"(variable_declarator name: (identifier) @n value: (_) @v)"},
        {"(call_expression function: (_) @f arguments: (arguments) @a)"},
        {"(program) @p"}}},
      {"first_and_last",
       {{"(program . (_) @first)"},
        {"(program (_) @last .)"},
        {"(program . (_) @only .)"},
        {"(statement_block . (_) @head)"},
        {"(program) @p"}}},
      {"anonymous",
       {{"\"const\" @kw"},
        {"[\";\" \",\" \"(\" \")\"] @punct"},
        {"(ERROR) @err"},
        {"(string) @s"}}},
      {"quantified",
       {{"(arguments (_)* @args) @list"},
        {"(program (_)+ @top)"},
        {"(array (number)? @n) @arr"},
        {"(formal_parameters (_) @p (_)? @q)"}}},
      {"predicates",
       {{"((identifier) @i (#eq? @i \"a\"))"},
        {"((identifier) @i (#match? @i \"^[a-c]$\"))"},
        {"((string) @s (#any-of? @s \"'x'\" \"\\\"y\\\"\"))"},
        {"((identifier) @a (#not-eq? @a \"b\"))"},
        {"((call_expression function: (identifier) @f arguments: (arguments (identifier) @x)) "
         "(#eq? @f @x))"}}},
      {"gated",
       {{"(program) @p", "a"},
        {"(comment) @c"},
        {"\"(\" @open", "f("},
        {"((identifier) @i (#eq? @i \"c\"))", "c"},
        {"(program (_) @last .)"}}},
      {"without_captures", {{"(string) @s (comment)"}, {"[(number) (identifier)] @leaf"}}},
  };
  return sets;
}

/// A source file of one shape.
struct ProbeSource {
  std::string_view path;
  std::string_view text;
};

inline const std::vector<ProbeSource>& probe_sources() {
  static const std::vector<ProbeSource> sources = {
      {"src/empty.ts", ""},
      {"src/token.ts", "x"},
      {"src/comments.ts", "// one\n/* two */\n"},
      {"src/bom.ts",
       "\xEF\xBB\xBF"
       "const a = f(1)\n"},
      {"src/crlf.ts", "let a = 1;\r\nf(a, 'x');\r\n"},
      {"src/broken.ts", "let = ;\nf(a,\n"},
      {"src/view.tsx", "export const v = <div a=\"1\">{f(c)}</div>\n"},
      {"src/module.ts",
       "import { dep } from './dep'\n"
       "import * as ns from './ns'\n"
       "// note\n"
       "export function f(a: number, ...rest: number[]) {\n"
       "  const b = [a, 2, 3], e = []\n"
       "  let c = \"y\"\n"
       "  if (a) { const a = dep(b); return ns.g(a, c) }\n"
       "  return `t${c}${rest}`\n"
       "}\n"
       "f(f)\n"
       "export default class K { m() { return this } }\n"},
  };
  return sources;
}

/// The rule module `rules/probe.ts`: `probe(id, query, fileContains)` makes a rule whose handler
/// describes every capture of its match through every node member of `ctx` (and the root, more
/// briefly), and
/// reports the description on the last capture (the root when there is none), with a safe fix
/// that replaces that node.
inline constexpr std::string_view kProbeModule = R"(import { defineRule } from 'ostrivel'

const card = { message: 'probe', remediation: 'none', examples: { bad: 'a', good: 'b' } }
// One query text for both subtree members: a host compiles it once.
const kNear = '[(identifier) (statement_block)] @a'

function describe(ctx, n) {
  const kids = ctx.children(n)
  const first = kids[0]
  const last = kids[kids.length - 1]
  const parent = ctx.parent(n)
  const closest = ctx.closestAncestor(n, kNear)
  return {
    handle: n, root: n === ctx.root, kind: ctx.kind(n), named: ctx.isNamed(n), text: ctx.text(n),
    line: ctx.line(n), column: ctx.column(n), loc: ctx.loc(n),
    children: kids.map((k) => [k, ctx.kind(k), ctx.text(k), ctx.isNamed(k)]),
    namedChildren: ctx.namedChildren(n),
    parent: parent === undefined ? null : [parent, ctx.kind(parent), ctx.children(parent).indexOf(n)],
    firstChildsParent: first === undefined ? null : ctx.parent(first) === n,
    lastChildsAncestors: last === undefined ? null : ctx.ancestors(last)[0] === n,
    ancestors: ctx.ancestors(n).map((a) => [a, ctx.kind(a), ctx.line(a)]),
    subtree: ctx.querySubtree(n, kNear).map((s) => [s.a, ctx.text(s.a)]),
    closest: closest === undefined ? null : [closest.a, ctx.kind(closest.a)],
    binding: ctx.bindingKind(n) ?? null, shadowed: ctx.isShadowed(n),
    fromDep: ctx.resolvesToImport(n, './dep'), fromAny: ctx.isImportedFrom(n, './*'),
  }
}

// What every handler call sees of the root.
function rootOf(ctx) {
  const r = ctx.root
  return [ctx.kind(r), ctx.text(r) === ctx.fileText, ctx.children(r).length, ctx.parent(r) ?? null,
    ctx.line(r), ctx.column(r)]
}

export function probe(id, query, fileContains) {
  return defineRule({
    id, query, card,
    ...(fileContains === undefined ? {} : { gates: { fileContains: [fileContains] } }),
    check(ctx, m) {
      const names = Object.keys(m)
      const target = names.length ? m[names[names.length - 1]] : ctx.root
      const seen = names.map((name) => [name, describe(ctx, m[name])])
      ctx.report(target, {
        message: JSON.stringify({ file: ctx.filePath, root: rootOf(ctx), seen }),
        fix: { node: target, text: '<' + names.join() + '>', safe: true },
      })
    },
  })
}
)";

/// `text` as a JavaScript string literal.
inline std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

/// The id of rule `index` of a set: the same whichever rules of the set a config holds.
inline std::string probe_rule_id(size_t index) { return "local/r" + std::to_string(index); }

/// A config module that holds the rules `which` (indices into `set`) of `set`, in that order.
inline std::string probe_config(const ProbeRuleSet& set, std::span<const size_t> which) {
  std::string rules;
  for (size_t index : which) {
    const ProbeRule& rule = set.rules[index];
    rules += "  probe(" + js_string(probe_rule_id(index)) + ", " + js_string(rule.query);
    if (!rule.file_contains.empty()) rules += ", " + js_string(rule.file_contains);
    rules += "),\n";
  }
  return "import { defineConfig } from 'ostrivel'\nimport { probe } from './rules/probe'\n"
         "export default defineConfig({ include: ['src/**'], rules: [\n" +
         rules + "]})\n";
}

}  // namespace ostrivel::testing
