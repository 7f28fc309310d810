#!/usr/bin/env bash
# Installs what the build needs and is not on the machine yet: Debian packages by name, and the
# pinned npm packages of third_party/ (sources only: no install script of theirs runs).
# Idempotent: a second run does nothing but check.
#
#   scripts/setup.sh            everything the test suite needs (scripts/test.sh)
#   scripts/setup.sh --example  only what a release build and a run on the example need
#                               (scripts/example.sh): no test libraries, no clang, no clients
set -euo pipefail
cd "$(dirname "$0")/.."
scope=all
case "${1:-}" in
  "") ;;
  --example) scope=example ;;
  *) echo "usage: scripts/setup.sh [--example]" >&2; exit 2 ;;
esac

# Libraries, by Debian package name.
libraries=(libre2-dev libfmt-dev nlohmann-json3-dev libjemalloc-dev)
# Tools, by the command they provide and the Debian package that brings it. node and npm unpack
# the third-party sources; patch applies our patches to them.
tools=("g++:g++" "cmake:cmake" "ninja:ninja-build" "pkg-config:pkg-config" "patch:patch"
       "node:nodejs" "npm:npm")
if [ "$scope" = all ]; then
  libraries+=(libgtest-dev libgmock-dev
              libclang-rt-dev)  # libclang-rt-dev: libFuzzer and the sanitizer runtimes of clang
  tools+=("clang++:clang" "make:make" "ccache:ccache" "git:git" "rg:ripgrep" "b3sum:b3sum"
          "script:util-linux" "nvim:neovim")
fi
missing=()
for p in "${libraries[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for t in "${tools[@]}"; do
  command -v "${t%%:*}" >/dev/null 2>&1 || missing+=("${t#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: reinstall only when the lockfile changed since the last install.
install_npm() {
  local dir=$1
  local stamp=$dir/node_modules/.ostrivel-lock
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then
    return
  fi
  echo "setup: npm ci in $dir" >&2
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}
install_npm third_party
# The pinned clients of tests/tools (TypeScript, the LSP and MCP clients) serve the test suite only.
[ "$scope" = example ] || install_npm tests/tools
