#!/usr/bin/env bash
# Type-checks config and rule modules against the declarations in types/ with the pinned
# TypeScript, strict. Usage:
#   typecheck.sh FILE...                  passes when tsc reports no error
#   typecheck.sh --expect CODE... -- FILE...
#                                         passes when tsc fails and reports every listed error
#                                         code (TS2561, ...), so a declaration that accepts
#                                         everything cannot pass
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tsc="$here/node_modules/typescript/bin/tsc"
if [ ! -f "$tsc" ]; then
  echo "typecheck: $tsc is missing; run scripts/setup.sh" >&2
  exit 1
fi
expected=()
if [ "${1:-}" = "--expect" ]; then
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    expected+=("$1")
    shift
  done
  [ "${1:-}" = "--" ] && shift
fi
if [ $# -eq 0 ]; then
  echo "typecheck: no file given" >&2
  exit 1
fi
# The sandbox has no console and no DOM: an ES library without DOM types flags their use.
set +e
output="$(node "$tsc" --noEmit --strict --target es2022 --lib es2022 --module esnext \
  --moduleResolution bundler --typeRoots "$root/types" --types ostrivel "$@" 2>&1)"
status=$?
set -e
printf '%s\n' "$output"
if [ ${#expected[@]} -eq 0 ]; then
  exit "$status"
fi
if [ "$status" -eq 0 ]; then
  echo "typecheck: expected type errors, tsc reported none" >&2
  exit 1
fi
for code in "${expected[@]}"; do
  if ! grep -q "error $code:" <<<"$output"; then
    echo "typecheck: expected error $code, not reported" >&2
    exit 1
  fi
done
echo "typecheck: every expected error reported"
