#!/usr/bin/env bash
# The reduce phase's own wall time, in cold runs of a project, read from uprobes on the binary's
# functions (perf probe; needs root and perf): the whole phase (`run_reduce_phase`), each reduce
# rule's handler call (`call_handler` of `call_reduce`, in rule order) and, within the calls,
# the fact objects of each first selection (`add_fact_objects`).
#
#   bench/reduce/phase.sh PROJECT [path/to/ostrivel ...]   # default: build/bench/cli/ostrivel
#
# PROJECT is a folder with an ostrivel config (bench/peers/ratios.sh leaves gen-four and
# effect-four in its BENCH_WORK). Runs are interleaved over the binaries (BENCH_RUNS, default 5),
# each pinned to BENCH_CPUS (default the first two CPUs this process may use) with .ostrivel
# removed first; prints the medians per binary.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
project=$(realpath "$1")
shift
binaries "$@"
runs=${BENCH_RUNS:-5}
if [ -z "${BENCH_CPUS:-}" ]; then
  BENCH_CPUS=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
fi
work=$(mktemp -d)
trap 'perf probe -q -d "probe_ostrivel:*" 2>/dev/null || true; rm -rf "$work"' EXIT

# The address of the first function of `bin` whose name matches the pattern.
# (awk reads all of nm's output: an early exit would fail the pipe.)
address() { nm "$1" | awk -v p="$2" '!found && $2 ~ /^[tT]$/ && $3 ~ p && $3 !~ /cold/ { print $1; found = 1 }'; }
# probes <bin>: entry and return probes on the three functions of `bin`, and no others.
probes() {
  perf probe -q -d 'probe_ostrivel:*' 2>/dev/null || true
  local name pattern at
  for pair in "phase run_reduce_phase" "call call_handler.*call_reduce" "facts add_fact_objects"; do
    read -r name pattern <<<"$pair"
    at=$(address "$1" "$pattern")
    # A function the compiler inlined everywhere has no address to probe: its field stays empty.
    if [ -z "$at" ]; then
      [ "$name" != phase ] || { echo "no function matching $pattern in $1" >&2; exit 2; }
      echo "no function matching $pattern in $1: no $name field" >&2
      continue
    fi
    perf probe -q -x "$1" -a "$name=0x$at"
    perf probe -q -x "$1" -a "${name}_ret=0x$at%return"
  done
}

for ((i = 0; i < runs; i++)); do
  for j in "${!bins[@]}"; do
    probes "${bins[$j]}"
    (cd "$project" && rm -rf .ostrivel &&
      perf record -q -o "$work/data" -e 'probe_ostrivel:*' -- taskset -c "$BENCH_CPUS" "${bins[$j]}" \
        check . --format json >/dev/null 2>&1) || true
    # One line per run: "phase S call S... facts S...", the calls and selections in their order.
    perf script -i "$work/data" -F time,event 2>/dev/null | awk '
      { t = $1; sub(":", "", t); e = $2; sub(/^probe_ostrivel:/, "", e); sub(/:$/, "", e)
        if (e ~ /_ret/) { b = e; sub(/_ret.*$/, "", b); d[b] = d[b] " " sprintf("%.4f", t - s[b]) }
        else s[e] = t }
      END { print "phase" d["phase"] " call" d["call"] " facts" d["facts"] }' >>"$work/b$j"
  done
done

for j in "${!bins[@]}"; do
  echo "b$j: ${bins[$j]}"
  # Per field (the phase, call k, selection k), the median over the runs.
  awk '{ n = 0; label = ""
         for (f = 1; f <= NF; f++) {
           if ($f ~ /^[a-z]+$/) { label = $f; k = 0; continue }
           k++; key = label " " k; if (!(key in seen)) { seen[key] = 1; order[++keys] = key }
           v[key] = v[key] " " $f } }
       END { for (i = 1; i <= keys; i++) print order[i] v[order[i]] }' "$work/b$j" |
    while read -r label k values; do
      printf '  %-5s %s: %s s\n' "$label" "$k" "$(tr ' ' '\n' <<<"$values" | median)"
    done
done
