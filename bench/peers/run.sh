#!/usr/bin/env bash
# ostrivel against the tools a user would pick instead, on real code nobody here wrote.
#
#   bench/peers/run.sh [path/to/ostrivel]      # default: build/bench/cli/ostrivel
#
# Installs on demand the peers pinned in bench/peers/package-lock.json (ast-grep, oxlint, ESLint
# with eslint-plugin-import-x, dependency-cruiser) and the corpora (bench/peers/corpora.sh: the
# src/ folders of effect and rxjs pinned by bench/builtin-rules, Debian's Python 3.11 standard
# library). Checks first that ostrivel and ast-grep agree on the findings of the rules both can
# express and that ostrivel's output is identical across runs, worker counts and cold or warm
# caches; then prints, per task, the median wall time, CPU time and peak memory of BENCH_RUNS
# (default 7) interleaved runs, every command pinned to the same CPUs (BENCH_CPUS, default the
# first six this process may use), and each peer's ratio against ostrivel. ESLint and
# dependency-cruiser take BENCH_SLOW_RUNS (default 3) runs. Projects live in BENCH_WORK
# (default /tmp/ostrivel-bench-peers), outside any git work tree, so no ignore file of this
# repository applies to them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bin=$(realpath "${1:-$here/../../build/bench/cli/ostrivel}")
[ -x "$bin" ] || { echo "no ostrivel binary at $bin (build the bench preset first)" >&2; exit 2; }
runs=${BENCH_RUNS:-7}
slow_runs=${BENCH_SLOW_RUNS:-3}
work=${BENCH_WORK:-/tmp/ostrivel-bench-peers}
if [ -z "${BENCH_CPUS:-}" ]; then
  BENCH_CPUS=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:6])))')
fi
one_cpu=${BENCH_CPUS%%[,-]*}

if ! cmp -s "$here/package-lock.json" "$here/node_modules/.ostrivel-lock" 2>/dev/null; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$here/node_modules/.ostrivel-lock"
fi
corpora=$("$here/corpora.sh")
nm=$here/node_modules
sg=$nm/@ast-grep/cli-linux-x64-gnu/ast-grep
configs=$here/configs

# project <name> <corpus> <include> <import lines> <rules>
project() {
  local dir=$work/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$corpora/$2" "$dir/src"
  ln -s "$nm" "$dir/node_modules"
  cp "$configs/eslint.config.mjs" "$dir/"
  cat >"$dir/ostrivel.config.ts" <<CONFIG
import { defineConfig } from 'ostrivel'
$4

export default defineConfig({
  include: ['$3'],
  exclude: ['node_modules/**'],
  timeouts: { global: 600000, rule: 60000 },
  rules: [$5],
})
CONFIG
}
nde="import nde from 'ostrivel/no-default-export'"
project effect-nde effect 'src/**/*.ts' "$nde" "nde"
project effect-all4 effect 'src/**/*.ts' "$four_imports" "$four_rules"
project staged effect 'src/**/*.ts' "$four_imports" "$four_rules"
project stdlib-both python3.11 'src/**/*.py' "import nbe from 'ostrivel/no-broad-except'
import nmd from 'ostrivel/no-mutable-default-argument'" "nbe, nmd"
(cd "$work/staged" && git init -q && git add -A . && git -c user.name=bench -c user.email=bench@localhost commit -qm corpus)
staged_file=$work/staged/src/Boolean.ts
cp "$staged_file" "$work/staged.orig"

# --- finding counts and identical output -------------------------------------------------------
ostrivel_counts() {  # <project> [extra args]: "<rule>=<count>" per rule
  local status=0
  "$bin" check "$work/$1" --format json "${@:2}" >"$work/out.json" 2>"$work/err.txt" || status=$?
  [ "$status" -le 1 ] || { echo "ostrivel failed on $1: $(head -c 300 "$work/err.txt")" >&2; exit 2; }
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1])); const c = {};
    for (const v of r.violations) c[v.rule_id.split("/")[1]] = (c[v.rule_id.split("/")[1]] || 0) + 1;
    console.log(Object.keys(c).sort().map(k => k + "=" + c[k]).join(" "))' "$work/out.json"
}
sg_counts() {  # <project> <sgconfig>
  (cd "$work/$1" && "$sg" scan -c "$configs/ast-grep/$2" --json=stream src 2>/dev/null || true) |
    node -e 'let s = ""; process.stdin.on("data", d => s += d).on("end", () => { const c = {};
      for (const l of s.split("\n")) if (l.trim()) { const id = JSON.parse(l).ruleId; c[id] = (c[id] || 0) + 1 }
      console.log(Object.keys(c).sort().map(k => k + "=" + c[k]).join(" ")) })'
}
fail=0
expect_same() {  # <what> <a> <b>
  if [ "$2" = "$3" ]; then echo "  ok    $1: $2"; else echo "  DIFF  $1: ostrivel [$2] peer [$3]"; fail=1; fi
}
echo "Findings"
o=$(ostrivel_counts effect-all4 --no-cache)
echo "  ostrivel effect, four rules: $o"
expect_same "effect no-default-export (ast-grep)" "$(ostrivel_counts effect-nde --no-cache)" \
  "$(sg_counts effect-nde sgconfig-js.yml | tr ' ' '\n' | grep '^no-default-export=' || true)"
expect_same "effect no-restricted-imports (ast-grep)" \
  "$(tr ' ' '\n' <<<"$o" | grep -c '^no-restricted-imports=' || true)" \
  "$(sg_counts effect-all4 sgconfig-js.yml | tr ' ' '\n' | grep -c '^no-restricted-imports=' || true)"
expect_same "stdlib no-broad-except + no-mutable-default-argument (ast-grep)" \
  "$(ostrivel_counts stdlib-both --no-cache)" "$(sg_counts stdlib-both sgconfig-py.yml)"
ox=$(cd "$work/effect-all4" && "$nm/.bin/oxlint" -c "$configs/oxlintrc.json" --format json src 2>/dev/null || true)
echo "  oxlint effect (semantics differ: type-only imports, declaration files): $(node -e '
  const r = JSON.parse(process.argv[1]); const c = {}; for (const d of r.diagnostics) c[d.code] = (c[d.code] || 0) + 1;
  console.log(JSON.stringify(c))' "$ox")"
# Identical output: cold, warm, one worker, all workers.
rm -rf "$work/effect-all4/.ostrivel"
for variant in cold warm; do
  "$bin" check "$work/effect-all4" --format json >"$work/identity-$variant.json" 2>/dev/null || true
done
taskset -c "$one_cpu" "$bin" check "$work/effect-all4" --format json --no-cache >"$work/identity-one.json" 2>/dev/null || true
"$bin" check "$work/effect-all4" --format json --no-cache >"$work/identity-again.json" 2>/dev/null || true
for variant in warm one again; do
  if cmp -s "$work/identity-cold.json" "$work/identity-$variant.json"; then
    echo "  ok    output identical: cold and $variant"
  else
    echo "  DIFF  output differs: cold and $variant"; fail=1
  fi
done
[ "$fail" = 0 ] || { echo "finding counts or output differ: no timings" >&2; exit 1; }

# --- timings -----------------------------------------------------------------------------------
# Each row: task, tool, runs, prepare command, command. The first row of a task is ostrivel.
rows=()
sep=$'\x1f'
row() { rows+=("$1$sep$2$sep$3$sep$4$sep$5"); }
cold="rm -rf .ostrivel"
staged_prep="cp '$work/staged.orig' '$staged_file' && echo \"// edit \$RANDOM\" >>'$staged_file' && git add src/Boolean.ts"
for cpus in all one; do
  pin=$BENCH_CPUS; jobs=""
  [ "$cpus" = one ] && { pin=$one_cpu; jobs="-j 1"; }
  t="effect cold, no-default-export [$cpus]"
  row "$t" ostrivel "$runs" "cd $work/effect-nde && $cold" "taskset -c $pin $bin check . --format json"
  row "$t" "ast-grep" "$runs" "cd $work/effect-nde" "taskset -c $pin $sg scan $jobs -r $configs/ast-grep/rules-js/no-default-export.yml --json=stream src"
  t="effect cold, four JS built-ins [$cpus]"
  row "$t" ostrivel "$runs" "cd $work/effect-all4 && $cold" "taskset -c $pin $bin check . --format json"
  row "$t" "ast-grep (the two it can express)" "$runs" "cd $work/effect-all4" "taskset -c $pin $sg scan $jobs -c $configs/ast-grep/sgconfig-js.yml --json=stream src"
  row "$t" "oxlint (default export, restricted imports, cycles)" "$runs" "cd $work/effect-all4" "taskset -c $pin $nm/.bin/oxlint -c $configs/oxlintrc.json --format json src"
  if [ "$cpus" = all ]; then
    row "$t" "ESLint + import-x" "$slow_runs" "cd $work/effect-all4" "taskset -c $pin $nm/.bin/eslint -f json src"
    row "$t" "dependency-cruiser (cycles, orphans)" "$slow_runs" "cd $work/effect-all4" "taskset -c $pin $nm/.bin/depcruise src --config $configs/dependency-cruiser.cjs --output-type json"
  fi
  t="effect warm, no-default-export [$cpus]"
  row "$t" ostrivel "$runs" "cd $work/effect-nde && $bin check . --format json >/dev/null 2>&1 || true" "taskset -c $pin $bin check . --format json"
  row "$t" "reading the files (xargs cat)" "$runs" "cd $work/effect-nde" "sh -c 'find src -name \"*.ts\" | sort | taskset -c $pin xargs cat'"
  t="effect warm, four JS built-ins [$cpus]"
  row "$t" ostrivel "$runs" "cd $work/effect-all4 && $bin check . --format json >/dev/null 2>&1 || true" "taskset -c $pin $bin check . --format json"
  row "$t" "reading the files (xargs cat)" "$runs" "cd $work/effect-all4" "sh -c 'find src -name \"*.ts\" | sort | taskset -c $pin xargs cat'"
  t="--staged, one changed file, four JS built-ins [$cpus]"
  row "$t" ostrivel "$runs" "cd $work/staged && $staged_prep" "taskset -c $pin $bin check . --staged --format json"
  row "$t" "ostrivel --version" "$runs" "cd $work/staged" "taskset -c $pin $bin --version"
  t="Python stdlib, no-broad-except + no-mutable-default-argument [$cpus]"
  row "$t" ostrivel "$runs" "cd $work/stdlib-both && $cold" "taskset -c $pin $bin check . --format json"
  row "$t" "ast-grep" "$runs" "cd $work/stdlib-both" "taskset -c $pin $sg scan $jobs -c $configs/ast-grep/sgconfig-py.yml --json=stream src"
done
# The staged project's cache is warm before its first timed run.
(cd "$work/staged" && "$bin" check . --format json >/dev/null 2>&1 || true)

# Interleaved: run i of every row, then run i+1 of every row.
declare -A samples
max_runs=$runs; [ "$slow_runs" -gt "$max_runs" ] && max_runs=$slow_runs
for ((i = 0; i < max_runs; i++)); do
  for r in "${!rows[@]}"; do
    IFS=$sep read -r task tool n prep cmd <<<"${rows[$r]}"
    [ "$i" -lt "$n" ] || continue
    (eval "$prep") >/dev/null 2>&1 || true
    start=$EPOCHREALTIME
    (eval "${prep%% &&*}" && /usr/bin/time -f '%U %S %M' -o "$work/time.txt" sh -c "$cmd" >/dev/null 2>&1) || true
    end=$EPOCHREALTIME
    samples[$r]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -n1 "$work/time.txt")"$'\n'
  done
done

printf '\n| task | tool | wall s | CPU s | peak MiB | ostrivel / tool (wall) |\n|---|---|---|---|---|---|\n'
base_wall=""
last_task=""
for r in "${!rows[@]}"; do
  IFS=$sep read -r task tool n prep cmd <<<"${rows[$r]}"
  data=${samples[$r]}
  wall=$(awk '{ print $1 }' <<<"$data" | median)
  cpu=$(awk 'NF { print $2 + $3 }' <<<"$data" | median)
  mem=$(awk 'NF { print $4 / 1024 }' <<<"$data" | median)
  if [ "$task" != "$last_task" ]; then base_wall=$wall; last_task=$task; ratio="—"; else
    ratio=$(awk -v a="$base_wall" -v b="$wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'); fi
  printf '| %s | %s | %.3f | %.2f | %.0f | %s |\n' "$task" "$tool" "$wall" "$cpu" "$mem" "$ratio"
done
cp "$work/staged.orig" "$staged_file"
