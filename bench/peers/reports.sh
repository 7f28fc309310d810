#!/usr/bin/env bash
# The reports a build gives on the benchmark corpora, kept as the reference every optimisation
# must reproduce byte for byte: JSON and SARIF, cold (no cache) and warm (the cache the cold run
# wrote), for each built-in rule alone, the four JS-family rules together and both Python rules.
#
#   bench/peers/reports.sh path/to/ostrivel OUT_DIR     # writes OUT_DIR/<case>.<cold|warm>.<json|sarif>
#   diff -r REFERENCE_DIR OUT_DIR                        # must print nothing
#
# The corpora come from bench/builtin-rules (its own lockfile) and /usr/lib/python3.11.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
"$here/corpora.sh" >/dev/null
work=$here/work/reports
rm -rf "$work"
mkdir -p "$work"

# project <name> <corpus dir> <include glob> <import lines> <rules>
project() {
  local name=$1 corpus=$2 include=$3 imports=$4 rules=$5
  local dir=$work/$name
  mkdir -p "$dir"
  cp -r "$corpus" "$dir/src"
  cat >"$dir/ostrivel.config.ts" <<CONFIG
import { defineConfig } from 'ostrivel'
$imports

export default defineConfig({
  include: ['$include'],
  timeouts: { global: 600000, rule: 60000 },
  rules: [$rules],
})
CONFIG
  local format temp status
  for format in json sarif; do
    rm -rf "$dir/.ostrivel"
    for temp in cold warm; do
      status=0
      "$bin" check "$dir" --format "$format" >"$out/$name.$temp.$format" 2>"$out/$name.$temp.$format.err" || status=$?
      echo "exit $status" >>"$out/$name.$temp.$format.err"
    done
  done
}

corpora=$here/work/corpora
nde="import nde from 'ostrivel/no-default-export'"
nri="import nri from 'ostrivel/no-restricted-imports'"
nue="import nue from 'ostrivel/no-unused-exports'"
nci="import nci from 'ostrivel/no-circular-imports'"
nri_rule="nri({ restrictions: [{ module: './internal/*', from: ['src/index.ts'] }] })"
nue_rule="nue({ entryPoints: ['src/index.ts'] })"
# effect's import graph holds too many cycles for the default depth of 24 within the sandbox's
# memory ceiling; 3 is the deepest search its reduce phase finishes in well under a second.
for pkg in effect rxjs; do
  nci_rule="nci()"
  [ "$pkg" = effect ] && nci_rule="nci({ maxDepth: 3 })"
  project "$pkg-nde" "$corpora/$pkg" 'src/**/*.ts' "$nde" "nde"
  project "$pkg-nri" "$corpora/$pkg" 'src/**/*.ts' "$nri" "$nri_rule"
  project "$pkg-nue" "$corpora/$pkg" 'src/**/*.ts' "$nue" "$nue_rule"
  project "$pkg-nci" "$corpora/$pkg" 'src/**/*.ts' "$nci" "$nci_rule"
  project "$pkg-all4" "$corpora/$pkg" 'src/**/*.ts' "$nde
$nri
$nue
$nci" "nde, $nri_rule, $nue_rule, $nci_rule"
done
nbe="import nbe from 'ostrivel/no-broad-except'"
nmd="import nmd from 'ostrivel/no-mutable-default-argument'"
project stdlib-nbe "$corpora/python3.11" 'src/**/*.py' "$nbe" "nbe"
project stdlib-nmd "$corpora/python3.11" 'src/**/*.py' "$nmd" "nmd"
project stdlib-both "$corpora/python3.11" 'src/**/*.py' "$nbe
$nmd" "nbe, nmd"
