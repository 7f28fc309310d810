#!/usr/bin/env bash
# Validates SARIF logs with the pinned SARIF multitool (the official 2.1.0 schema and its rules,
# offline). Fails when the tool is missing, when no log is given, when the tool does not scan
# every log, or when it reports any result of level "error". Usage: validate_sarif.sh LOG...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="$here/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool"
if [ ! -f "$tool" ]; then
  echo "validate_sarif: $tool is missing; run scripts/setup.sh" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  echo "validate_sarif: no SARIF log given" >&2
  exit 1
fi
# Installed without install scripts, so the binary is not executable yet.
[ -x "$tool" ] || chmod u+x "$tool"
export DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The tool exits 0 whatever it finds; its verdict is in the output log.
if ! "$tool" validate "$@" -o "$work/verdict.sarif" >"$work/stdout" 2>&1 ||
   [ ! -s "$work/verdict.sarif" ]; then
  echo "validate_sarif: the tool did not run" >&2
  cat "$work/stdout" >&2
  exit 1
fi
if ! grep -q "Done. $# files scanned." "$work/stdout"; then
  echo "validate_sarif: the tool did not scan all $# logs" >&2
  cat "$work/stdout" >&2
  exit 1
fi
node -e '
  const fs = require("fs");
  const verdict = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  let errors = 0;
  for (const run of verdict.runs || []) {
    for (const r of run.results || []) {
      if (r.level !== "error") continue;
      errors++;
      const where = (((r.locations || [])[0] || {}).physicalLocation || {}).artifactLocation || {};
      console.error(`${where.uri || "?"}: ${r.ruleId}: ${JSON.stringify(r.message.arguments || r.message)}`);
    }
  }
  console.log(`validate_sarif: ${errors} error(s) in ${process.argv[2]} log(s)`);
  process.exit(errors > 0 ? 1 : 0);
' "$work/verdict.sarif" "$#"
