#!/usr/bin/env bash
# LSP latency: didSave to publishDiagnostics on the bundled example and on a generated project
# of 1,000 TypeScript files, both with a warm cache.
# Usage: bench/lsp/run.sh [OSTRIVEL_BINARY]   (default build/release/cli/ostrivel)
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=$(realpath "${1:-build/release/cli/ostrivel}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -R examples/layered-app "$work/example"
rm -rf "$work/example/.ostrivel"
node bench/lsp/latency.js "$binary" "$work/example" src/ui/checkout.tsx 20

# 1,000 files of about 60 lines in folders of 100, a call to `rare` in every tenth, one local rule
# on those calls and the cross-file circular-import rule.
gen=$work/generated
mkdir -p "$gen"
for ((i = 0; i < 1000; i++)); do
  dir=$gen/src/m$((i / 100))
  mkdir -p "$dir"
  {
    echo "import { helper } from './helper'"
    echo
    for ((f = 0; f < 10; f++)); do
      printf 'export function f%d_%d(a: number, b: string): number {\n' "$f" "$i"
      printf '  const c = a * 2 + b.length\n  helper(c)\n  return compute(c, a)\n}\n\n'
    done
    if ((i % 10 == 0)); then echo "rare()"; fi
  } > "$dir/f$i.ts"
done
mkdir -p "$gen/rules"
cat > "$gen/rules/rare.ts" <<'TS'
import { defineRule } from 'ostrivel'
export const noRare = defineRule({
  id: 'local/no-rare',
  query: '(call_expression function: (identifier) @f (#eq? @f "rare")) @call',
  card: { message: 'no rare', remediation: 'call helper', examples: { bad: 'rare()', good: 'helper()' } },
  check(ctx, m) { ctx.report(m.call) },
})
TS
cat > "$gen/ostrivel.config.ts" <<'TS'
import { defineConfig } from 'ostrivel'
import noCircularImports from 'ostrivel/no-circular-imports'
import { noRare } from './rules/rare'
export default defineConfig({ include: ['src/**'], rules: [noRare, noCircularImports()] })
TS
node bench/lsp/latency.js "$binary" "$gen" src/m0/f0.ts 20
