# Sourced by the benchmark scripts.

# binaries [path ...]: sets `bins` to the real paths of the ostrivel binaries given (by default the
# bench preset's), or exits with status 2 when one is missing.
binaries() {
  [ $# -gt 0 ] || set -- "$(dirname "${BASH_SOURCE[0]}")/../build/bench/cli/ostrivel"
  bins=()
  local b
  for b in "$@"; do
    [ -x "$b" ] || { echo "no ostrivel binary at $b (build the bench preset first)" >&2; exit 2; }
    bins+=("$(realpath "$b")")
  done
}

# The median of the numbers on standard input, one a line; empty lines are left out.
median() { awk 'NF' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The four JS-family built-ins as the benchmarks configure them: `no-restricted-imports` keeps
# `./internal/*` to src/index.ts, `no-unused-exports` takes src/index.ts as its entry point,
# `no-circular-imports` looks 3 imports deep. The import lines, and the config's rule list.
four_imports="import nde from 'ostrivel/no-default-export'
import nri from 'ostrivel/no-restricted-imports'
import nue from 'ostrivel/no-unused-exports'
import nci from 'ostrivel/no-circular-imports'"
restriction="nri({ restrictions: [{ module: './internal/*', from: ['src/index.ts'] }] })"
four_rules="nde, $restriction, nue({ entryPoints: ['src/index.ts'] }), nci({ maxDepth: 3 })"
