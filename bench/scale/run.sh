#!/usr/bin/env bash
# ostrivel on generated TypeScript projects of 1,000 to 100,000 files (bench/scale/generate.js).
#
#   bench/scale/run.sh [path/to/ostrivel ...]      # default: build/bench/cli/ostrivel
#
# Two configs per project: the four JS-family built-ins (`no-restricted-imports` restricting
# `./internal/*` in src/index.ts, `no-unused-exports` with src/index.ts as entry,
# `no-circular-imports` at `maxDepth` 3, a global budget of 600 s) and the two per-file ones.
# Per size and binary: cold and warm `check` with either config, `--staged` with one changed file
# next to `--version`, didSave → publishDiagnostics of the LSP server with no file changed, with
# a save that changes one file's facts (an export) and with one that changes its import edges too,
# an `ostrivel_check` call of the MCP server (all warm, four rules), and `cat` of the files.
# Prints the median wall time, CPU time and peak memory of BENCH_RUNS (default 3) interleaved
# runs, every command pinned to BENCH_CPUS (default the first four CPUs this process may use); for
# the servers, the median latency of BENCH_SAVES (default 5) requests per run and the server's
# peak memory. A run that
# exits with status 2 or more shows its status (its error is listed after the table). With several
# binaries, the rows of one task are next to each other and their four-rule reports (of the first
# cold run that completed) are compared byte for byte.
#
# BENCH_SIZES (default "1000 10000 50000 100000"), BENCH_IMPORTS (imports per module, default 4)
# and BENCH_WORK (default /tmp/ostrivel-bench-scale, outside any git work tree) adjust it. The
# generated sources are kept in BENCH_WORK and reused while the generator and its arguments stay
# the same.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
binaries "$@"
[ -d "$here/../../tests/tools/node_modules" ] || { echo "run scripts/setup.sh first (the LSP and MCP clients)" >&2; exit 2; }
runs=${BENCH_RUNS:-3}
saves=${BENCH_SAVES:-5}
sizes=${BENCH_SIZES:-1000 10000 50000 100000}
imports=${BENCH_IMPORTS:-4}
work=${BENCH_WORK:-/tmp/ostrivel-bench-scale}
if [ -z "${BENCH_CPUS:-}" ]; then
  BENCH_CPUS=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:4])))')
fi
pin="taskset -c $BENCH_CPUS"
mkdir -p "$work"
rm -f "$work/failures.txt"

config() {  # <dir> <rules>
  cat >"$1/ostrivel.config.ts" <<CONFIG
import { defineConfig } from 'ostrivel'
$four_imports

export default defineConfig({
  include: ['src/**/*.ts'],
  timeouts: { global: 600000 },
  rules: [$2],
})
CONFIG
}

# generated <files>: the directory holding src/ of that size, made when missing or stale.
generated() {
  local dir=$work/gen-$1 stamp
  stamp="$(sha256sum "$here/generate.js" | cut -c1-16) $1 $imports"
  if [ "$(cat "$dir/.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$dir"
    node "$here/generate.js" "$dir" "$1" --imports "$imports"
    echo "$stamp" >"$dir/.stamp"
  fi
  echo "$dir"
}

# The projects of one size and binary share the generated files through hard links; the file
# the --staged runs edit is a copy of its own.
staged_rel=src/pkg0/mod1.ts
projects() {  # <files> <binary index>
  local src=$1/src base=$2 name
  for name in four two staged; do
    rm -rf "$base-$name"
    mkdir -p "$base-$name"
    cp -al "$src" "$base-$name/src"
  done
  config "$base-four" "$four_rules"
  config "$base-staged" "$four_rules"
  config "$base-two" "nde, $restriction"
  rm "$base-staged/$staged_rel"
  cp "$src/${staged_rel#src/}" "$base-staged/$staged_rel"
  printf '.ostrivel/\n' >"$base-staged/.gitignore"
  (cd "$base-staged" && git init -q && git add -A . &&
    git -c user.name=bench -c user.email=bench@localhost commit -qm generated)
}

if [ ${#bins[@]} -gt 1 ]; then
  for j in "${!bins[@]}"; do echo "b$j: ${bins[$j]}"; done
  echo
fi
printf '| files | task | binary | wall s | CPU s | peak MiB | note |\n|---|---|---|---|---|---|---|\n'
for files in $sizes; do
  gen=$(generated "$files")
  rows=()
  sep=$'\x1f'
  row() { rows+=("$1$sep$2$sep$3$sep$4$sep$5"); }  # task, binary label, kind, prepare, command
  for j in "${!bins[@]}"; do
    projects "$gen" "$work/p$files-b$j"
  done
  label() { [ ${#bins[@]} -eq 1 ] && echo ostrivel || echo "b$1"; }
  add() {  # <task> <kind> <project suffix> <prepare> <command>; one row per binary
    local j p
    for j in "${!bins[@]}"; do
      p=$work/p$files-b$j-$3
      row "$1" "$(label "$j")" "$2" "cd $p && ${4//@BIN@/${bins[$j]}}" "${5//@BIN@/${bins[$j]}}"
    done
  }
  warm="(@BIN@ check . --format json >/dev/null 2>&1 || true)"
  add "four rules, cold" time four "rm -rf .ostrivel" "$pin @BIN@ check . --format json"
  add "four rules, warm" time four "$warm" "$pin @BIN@ check . --format json"
  add "two per-file rules, cold" time two "rm -rf .ostrivel" "$pin @BIN@ check . --format json"
  add "two per-file rules, warm" time two "$warm" "$pin @BIN@ check . --format json"
  add "--staged, one changed file, four rules" time staged \
    "$warm && cp '$gen/$staged_rel' $staged_rel && echo \"// edit \$RANDOM\" >>$staged_rel && git add $staged_rel" \
    "$pin @BIN@ check . --staged --format json"
  add "--version" time staged ":" "$pin @BIN@ --version"
  add "LSP didSave → publishDiagnostics, four rules" lsp four "$warm" \
    "$pin node $here/../lsp/latency.js @BIN@ . src/pkg0/mod0.ts $saves"
  add "LSP didSave → publishDiagnostics, a fact changed, four rules" lsp staged "$warm" \
    "$pin node $here/../lsp/latency.js @BIN@ . $staged_rel $saves --change-fact"
  add "LSP didSave → publishDiagnostics, an import edge changed, four rules" lsp staged "$warm" \
    "$pin node $here/../lsp/latency.js @BIN@ . $staged_rel $saves --change-edge"
  add "MCP ostrivel_check, four rules" mcp four "$warm" "$pin node $here/mcp_call.mjs @BIN@ . $saves"
  row "reading the files (xargs cat)" "" time "cd $work/p$files-b0-four" \
    "sh -c 'find src -name \"*.ts\" | sort | $pin xargs cat'"

  declare -A samples=()
  for ((i = 0; i < runs; i++)); do
    for r in "${!rows[@]}"; do
      IFS=$sep read -r task bin kind prep cmd <<<"${rows[$r]}"
      (eval "$prep") >/dev/null 2>&1 || true
      if [ "$kind" = time ]; then
        status=0
        start=$EPOCHREALTIME
        (eval "${prep%% &&*}" && /usr/bin/time -f '%U %S %M' -o "$work/time.txt" sh -c "$cmd" >"$work/out.txt" 2>"$work/err.txt") || status=$?
        end=$EPOCHREALTIME
        read -r user sys rss < <(tail -n1 "$work/time.txt") || true
        if [ "$status" -gt 1 ]; then
          printf '%s files, %s, %s: status %s: %s\n' "$files" "$task" "${bin:-ostrivel}" "$status" \
            "$(head -c 300 "$work/err.txt" | tr '\n' ' ')" >>"$work/failures.txt"
        else
          status=0
        fi
        samples[$r]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $rss $status"$'\n'
        if [ "$status" = 0 ] && [ "$task" = "four rules, cold" ] && [ ! -e "$work/report-$files-$r.json" ]; then
          cp "$work/out.txt" "$work/report-$files-$r.json"
        fi
      else
        out=$(eval "${prep%% &&*}" && eval "$cmd" 2>"$work/err.txt") || out=""
        ms=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$out")
        rss=$(sed -n 's/.*server peak RSS \([0-9]*\) MiB.*/\1/p' <<<"$out")
        if [ -n "$ms" ]; then
          samples[$r]+="$(awk -v m="$ms" 'BEGIN { print m / 1000 }') 0 $((rss * 1024)) 0"$'\n'
        else
          samples[$r]+="0 0 0 failed"$'\n'
          head -c 300 "$work/err.txt" >&2
        fi
      fi
    done
  done

  for r in "${!rows[@]}"; do
    IFS=$sep read -r task bin kind prep cmd <<<"${rows[$r]}"
    data=${samples[$r]}
    wall=$(awk '{ print $1 }' <<<"$data" | median)
    cpu=$(awk '{ print $2 }' <<<"$data" | median)
    mem=$(awk 'NF { print $3 / 1024 }' <<<"$data" | median)
    note=$(awk 'NF && $4 != 0 { printf "%sstatus %s", (n++ ? ", " : ""), $4 }' <<<"$data")
    if [ "$kind" = time ]; then cpu=$(printf '%.2f' "$cpu"); else cpu="—"; note="median of $saves per run${note:+; $note}"; fi
    printf '| %s | %s | %s | %.3f | %s | %.0f | %s |\n' "$files" "$task" "$bin" "$wall" "$cpu" "$mem" "$note"
  done
  # The reports of every binary against the first one's.
  first=""
  for f in "$work"/report-"$files"-*.json; do
    [ -e "$f" ] || continue
    if [ -z "$first" ]; then first=$f; elif cmp -s "$first" "$f"; then
      echo "| $files | four-rule reports | identical | | | | |"
    else
      echo "| $files | four-rule reports | DIFFER: $first $f | | | | |"
    fi
  done
  rm -f "$work"/report-"$files"-*.json
  unset samples
done
if [ -s "$work/failures.txt" ]; then
  echo
  echo "Failed runs:"
  cat "$work/failures.txt"
fi
