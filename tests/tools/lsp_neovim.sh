#!/usr/bin/env bash
# Runs lsp_neovim.lua in a headless Neovim on a copy of the LSP fixture project, with a file
# whose violation stands after CJK text and an "é". Usage: lsp_neovim.sh OSTRIVEL_BINARY FIXTURE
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
export OSTRIVEL_BINARY=$binary
export LSP_PROJECT=$work/project
export LSP_FILE=$work/project/src/名前.ts
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache HOME=$work
timeout 120 nvim --headless --clean -n -c "luafile $here/lsp_neovim.lua" </dev/null
