#!/usr/bin/env bash
# Runs lsp_neovim.lua in a headless Neovim on a copy of the LSP fixture project, once on a file
# whose violation stands after CJK text and an "é", once on a file that begins with a byte-order
# mark (which the editor takes out of the buffer). Usage: lsp_neovim.sh OSTRIVEL_BINARY FIXTURE [README]
# With README, the client is not started by the script but by the README's Neovim 0.7 set-up (the
# lua block that starts with "-- Neovim 0.7"), loaded as the user's init file would be.
set -euo pipefail
binary=$1
fixture=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v nvim >/dev/null 2>&1; then
  echo "lsp_neovim: nvim is missing; run scripts/setup.sh" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$fixture" "$work/project"
printf "const 名前 = 'é'; debugger\n" > "$work/project/src/名前.ts"
printf "\357\273\277const é = 1; debugger\n" > "$work/project/src/marked.ts"
init=()
if [ $# -ge 3 ]; then
  awk '/^```lua$/ { block = ""; inside = 1; next }
       /^```$/ && inside { if (block ~ /^-- Neovim 0\.7/) { printf "%s", block; found = 1 } inside = 0 }
       inside { block = block $0 "\n" }
       END { exit !found }' "$3" > "$work/init.lua" || {
    echo "lsp_neovim: $3 holds no lua block starting with \"-- Neovim 0.7\"" >&2
    exit 1
  }
  # The README calls the program by name.
  PATH=$(cd "$(dirname "$binary")" && pwd):$PATH
  export LSP_CLIENT_FROM_INIT=1
  init=(-c "luafile $work/init.lua")
fi
export OSTRIVEL_BINARY=$binary
export LSP_PROJECT=$work/project
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache HOME=$work
for file in 名前.ts marked.ts; do
  LSP_FILE=$work/project/src/$file \
    timeout 120 nvim --headless --clean -n "${init[@]}" -c "luafile $here/lsp_neovim.lua" </dev/null
done
