#!/usr/bin/env bash
# The ratios a change to the engine's per-file cost is judged by, in one interleaved run:
#
#   bench/peers/ratios.sh [path/to/ostrivel ...]   # default: build/bench/cli/ostrivel
#
#   1. effect/src, cold, the four JS built-ins, against ast-grep's scan of the two it can express;
#   2. effect/src, cold, a rule that gathers each file's dependencies with one `ctx.querySubtree`
#      of a fixed six-pattern query, against the same rule without the call;
#   3. a generated project of BENCH_FILES (default 20000) files (bench/scale/generate.js), cold,
#      the four JS built-ins, against ast-grep's two-rule scan of its src/;
#   and for the two cold four-rule tasks, each binary against the floor of such a run
#   (bench/floor: the same tree-sitter and grammars reading and parsing every file on as many
#   threads as BENCH_CPUS names, and reading, parsing and running the four rules' merged query
#   once per file), in the columns "÷ parse" and "÷ parse+query".
#
# Every command is pinned to BENCH_CPUS (default the first two CPUs this process may use); run i
# of every row comes before run i+1 of any (BENCH_RUNS, default 7). Prints the median wall time,
# CPU time and peak memory of each row and each ratio. With several binaries, their reports of
# each task are compared byte for byte first. Projects live in BENCH_WORK (default
# /tmp/ostrivel-bench-ratios), outside any git work tree. The floor is BENCH_FLOOR (default the
# bench preset's bench_floor).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
binaries "$@"
runs=${BENCH_RUNS:-7}
files=${BENCH_FILES:-20000}
work=${BENCH_WORK:-/tmp/ostrivel-bench-ratios}
if [ -z "${BENCH_CPUS:-}" ]; then
  BENCH_CPUS=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
fi
pin="taskset -c $BENCH_CPUS"
threads=$(taskset -c "$BENCH_CPUS" nproc)
floor=$(realpath "${BENCH_FLOOR:-$here/../../build/bench/bench/floor/bench_floor}")
[ -x "$floor" ] || { echo "no bench_floor at $floor (build the bench preset first)" >&2; exit 2; }

if ! cmp -s "$here/package-lock.json" "$here/node_modules/.ostrivel-lock" 2>/dev/null; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$here/node_modules/.ostrivel-lock"
fi
corpora=$("$here/corpora.sh")
sg=$here/node_modules/@ast-grep/cli-linux-x64-gnu/ast-grep
sgconfig=$here/configs/ast-grep/sgconfig-js.yml
mkdir -p "$work"

gen=$work/gen-$files
stamp="$(sha256sum "$here/../scale/generate.js" | cut -c1-16) $files"
if [ "$(cat "$gen/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$gen"
  node "$here/../scale/generate.js" "$gen" "$files"
  echo "$stamp" >"$gen/.stamp"
fi

# What a dependency rule gathers of a file: static and dynamic imports, re-exports, requires.
deps_query='(import_statement source: (string (string_fragment) @from))
(import_statement "type" source: (string (string_fragment) @typeFrom))
(export_statement source: (string (string_fragment) @from))
(call_expression function: (import) arguments: (arguments (string (string_fragment) @from)))
(call_expression function: (identifier) @fn arguments: (arguments (string (string_fragment) @from))
  (#eq? @fn "require"))
(import_statement (import_clause (named_imports (import_specifier name: (identifier) @name)))
  source: (string (string_fragment) @from) (#match? @name "^[A-Z]"))'

# project <dir> <src> <import lines> <rules>: a project whose src/ links the corpus's files.
project() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -al "$2" "$1/src"
  cat >"$1/ostrivel.config.ts" <<CONFIG
import { defineConfig } from 'ostrivel'
$3

export default defineConfig({
  include: ['src/**/*.ts'],
  timeouts: { global: 600000, rule: 60000 },
  rules: [$4],
})
CONFIG
}
# deps_rule <dir> <call>: the dependency rule, with its query call or without it.
deps_rule() {
  mkdir -p "$1/rules"
  cat >"$1/rules/deps.ts" <<RULE
import { defineRule } from 'ostrivel'

const deps = \`$deps_query\`

export default defineRule({
  id: 'local/deps',
  severity: 'warn',
  card: { message: 'many relative dependencies', remediation: 'split the module',
    examples: { bad: "import a from './a'", good: "import a from 'a'" } },
  query: '(program) @file',
  check(ctx, m) {
    const found = $2
    let relative = 0
    for (const d of found) if (d.from && ctx.text(d.from).startsWith('.')) relative++
    if (relative > 12) ctx.report(m.file, relative + ' relative dependencies')
  },
})
RULE
}
project "$work/effect-four" "$corpora/effect" "$four_imports" "$four_rules"
project "$work/gen-four" "$gen/src" "$four_imports" "$four_rules"
for variant in subtree plain; do
  project "$work/effect-$variant" "$corpora/effect" "import deps from './rules/deps'" "deps"
done
deps_rule "$work/effect-subtree" 'ctx.querySubtree(m.file, deps)'
deps_rule "$work/effect-plain" '[]'
# The floor's merged query is the one the program merges from the four rules' queries.
for p in effect-four gen-four; do "$floor" queries "$work/$p" "$work/$p.queries"; done

# Each row: task, tool, project, command (@BIN@ stands for the binary). The rows of ostrivel come
# first in a task; the last row of a task is what its ratios are taken against.
rows=()
sep=$'\x1f'
row() { rows+=("$1$sep$2$sep$3$sep$4"); }
label() { [ ${#bins[@]} -eq 1 ] && echo ostrivel || echo "b$1"; }
for j in "${!bins[@]}"; do
  row "effect/src cold, four JS built-ins" "$(label "$j")" effect-four "${bins[$j]}"
done
row "effect/src cold, four JS built-ins" "floor: read and parse" effect-four "$floor parse -j $threads src ts"
row "effect/src cold, four JS built-ins" "floor: read, parse, merged query" effect-four \
  "$floor query -j $threads $work/effect-four.queries src ts"
row "effect/src cold, four JS built-ins" "ast-grep (the two it can express)" effect-four "$sg scan -c $sgconfig --json=stream src"
for j in "${!bins[@]}"; do
  row "effect/src cold, a querySubtree per file" "$(label "$j")" effect-subtree "${bins[$j]}"
done
for j in "${!bins[@]}"; do
  row "effect/src cold, a querySubtree per file" "$(label "$j") without the call" effect-plain "${bins[$j]}"
done
for j in "${!bins[@]}"; do
  row "$files generated files cold, four JS built-ins" "$(label "$j")" gen-four "${bins[$j]}"
done
row "$files generated files cold, four JS built-ins" "floor: read and parse" gen-four "$floor parse -j $threads src ts"
row "$files generated files cold, four JS built-ins" "floor: read, parse, merged query" gen-four \
  "$floor query -j $threads $work/gen-four.queries src ts"
row "$files generated files cold, four JS built-ins" "ast-grep (the two it can express)" gen-four "$sg scan -c $sgconfig --json=stream src"

if [ ${#bins[@]} -gt 1 ]; then
  for j in "${!bins[@]}"; do echo "b$j: ${bins[$j]}"; done
  echo
fi
# Reports first: every binary prints the same bytes for each project.
for p in effect-four effect-subtree gen-four; do
  for j in "${!bins[@]}"; do
    rm -rf "$work/$p/.ostrivel"
    (cd "$work/$p" && "${bins[$j]}" check . --format json >"$work/$p.b$j.json" 2>"$work/$p.b$j.err") ||
      [ $? -le 1 ] || { echo "b$j failed on $p: $(head -c 300 "$work/$p.b$j.err")" >&2; exit 2; }
    cmp -s "$work/$p.b0.json" "$work/$p.b$j.json" || { echo "reports differ on $p: b0 and b$j" >&2; exit 1; }
  done
  echo "$p: $(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).violations.length)' \
    "$work/$p.b0.json") violations, the same bytes from every binary"
done

declare -A samples
for ((i = 0; i < runs; i++)); do
  for r in "${!rows[@]}"; do
    IFS=$sep read -r task tool dir cmd <<<"${rows[$r]}"
    cd "$work/$dir"
    case $cmd in
      /*ostrivel) rm -rf .ostrivel; cmd="$cmd check . --format json" ;;
    esac
    start=$EPOCHREALTIME
    /usr/bin/time -f '%U %S %M' -o "$work/time.txt" $pin sh -c "$cmd" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    samples[$r]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -n1 "$work/time.txt")"$'\n'
  done
done

declare -A wall
for r in "${!rows[@]}"; do wall[$r]=$(awk '{ print $1 }' <<<"${samples[$r]}" | median); done
printf '\nCPUs %s, %s runs each\n\n| task | tool | wall s | CPU s | peak MiB | ratio | ÷ parse | ÷ parse+query |\n|---|---|---|---|---|---|---|---|\n' \
  "$BENCH_CPUS" "$runs"
# ratio <row> <row against>: the first's median wall time over the second's, or — without one.
ratio() {
  if [ -n "$2" ] && [ "$2" != "$1" ]; then
    awk -v a="${wall[$1]}" -v b="${wall[$2]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'
  else
    echo "—"
  fi
}
for r in "${!rows[@]}"; do
  IFS=$sep read -r task tool dir cmd <<<"${rows[$r]}"
  # The ratio of a binary's row: to ast-grep's row of its task, or to its own row without the call;
  # and an ostrivel row's to the floors of its task.
  against="" parse="" query=""
  for q in "${!rows[@]}"; do
    IFS=$sep read -r t2 tool2 _ _ <<<"${rows[$q]}"
    [ "$t2" = "$task" ] || continue
    case $tool2 in
      "$tool without the call" | ast-grep*) against=$q ;;
      "floor: read and parse") parse=$q ;;
      "floor: read, parse, merged query") query=$q ;;
    esac
  done
  case $tool in floor:* | ast-grep*) parse="" query="" ;; esac
  cpu=$(awk 'NF { print $2 + $3 }' <<<"${samples[$r]}" | median)
  mem=$(awk 'NF { print $4 / 1024 }' <<<"${samples[$r]}" | median)
  printf '| %s | %s | %.3f | %.2f | %.0f | %s | %s | %s |\n' "$task" "$tool" "${wall[$r]}" "$cpu" "$mem" \
    "$(ratio "$r" "$against")" "$(ratio "$r" "$parse")" "$(ratio "$r" "$query")"
done
