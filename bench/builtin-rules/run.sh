#!/usr/bin/env bash
# The built-in rules on real code nobody here wrote: the src/ folders of rxjs and effect,
# pinned in package.json. Prints, per package and rule, the findings and the wall time of a
# whole `ostrivel check` (project loading included), cache off.
#
#   bench/builtin-rules/run.sh [path/to/ostrivel]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/bench/cli/ostrivel}
[ -x "$bin" ] || { echo "no ostrivel binary at $bin (build the bench preset first)" >&2; exit 2; }
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.ostrivel-lock" 2>/dev/null; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$here/node_modules/.ostrivel-lock"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run <package> <label> <import line> <rule expression>
run() {
  local pkg=$1 label=$2 import=$3 rule=$4
  local project=$work/$pkg-$label
  mkdir -p "$project"
  cp -r "$here/node_modules/$pkg/src" "$project/src"
  cat >"$project/ostrivel.config.ts" <<CONFIG
import { defineConfig } from 'ostrivel'
$import

export default defineConfig({
  include: ['src/**/*.ts'],
  timeouts: { global: 120000, rule: 60000 },
  rules: [$rule],
})
CONFIG
  local start end status=0
  start=$(date +%s.%N)
  "$bin" check "$project" --format json --no-cache >"$project/out.json" 2>"$project/err.txt" || status=$?
  end=$(date +%s.%N)
  local seconds findings
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  if [ "$status" -le 1 ]; then
    findings=$(node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      console.log(`${r.violations.length} findings in ${r.files_discovered} files`)' "$project/out.json")
  else
    findings="failed: $(head -c 200 "$project/err.txt" | tr '\n' ' ')"
  fi
  printf '%-7s %-34s %8.2fs  %s\n' "$pkg" "$label" "$seconds" "$findings"
}

for pkg in rxjs effect; do
  run "$pkg" no-default-export "import r from 'ostrivel/no-default-export'" "r"
  run "$pkg" no-restricted-imports "import f from 'ostrivel/no-restricted-imports'" \
    "f({ restrictions: [{ module: './internal/*', from: ['src/index.ts'] }] })"
  run "$pkg" no-unused-exports "import f from 'ostrivel/no-unused-exports'" \
    "f({ entryPoints: ['src/index.ts'] })"
done
run rxjs "no-circular-imports maxDepth 24" "import f from 'ostrivel/no-circular-imports'" \
  "f({ maxDepth: 24 })"
for depth in 3 4 5 6 24; do
  run effect "no-circular-imports maxDepth $depth" "import f from 'ostrivel/no-circular-imports'" \
    "f({ maxDepth: $depth })"
done
