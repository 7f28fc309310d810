#!/usr/bin/env bash
# Installs the benchmark corpora on demand into bench/peers/work/corpora: the src/ folders of the
# npm packages pinned by bench/builtin-rules (effect, rxjs) and a copy of Debian's Python 3.11
# standard library. Prints the corpora folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pins=$here/../builtin-rules
if ! cmp -s "$pins/package-lock.json" "$pins/node_modules/.ostrivel-lock" 2>/dev/null; then
  (cd "$pins" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
  cp "$pins/package-lock.json" "$pins/node_modules/.ostrivel-lock"
fi
[ -d /usr/lib/python3.11 ] || { echo "no /usr/lib/python3.11 (apt-get install libpython3.11-stdlib)" >&2; exit 2; }
corpora=$here/work/corpora
stamp=$corpora/.stamp
want="$(sha256sum "$pins/package-lock.json" | cut -d' ' -f1) python3.11"
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  rm -rf "$corpora"
  mkdir -p "$corpora"
  cp -r "$pins/node_modules/effect/src" "$corpora/effect"
  cp -r "$pins/node_modules/rxjs/src" "$corpora/rxjs"
  # Only the sources: no compiled files, no site-packages a machine may have added.
  mkdir -p "$corpora/python3.11"
  (cd /usr/lib/python3.11 && find . -name '*.py' -not -path './site-packages/*' -not -path './dist-packages/*' \
    -print0 | tar --null -T - -cf -) | tar -xf - -C "$corpora/python3.11"
  echo "$want" >"$stamp"
fi
echo "$corpora"
