#!/usr/bin/env bash
# Installs what the build needs and is not on the machine yet: Debian packages by name, and the
# pinned npm packages of third_party/ (sources only: no install script of theirs runs).
# Idempotent: a second run does nothing but check.
set -euo pipefail
cd "$(dirname "$0")/.."

# Libraries, by Debian package name.
libraries=(libre2-dev libfmt-dev nlohmann-json3-dev libgtest-dev libgmock-dev
           libclang-rt-dev)  # libclang-rt-dev: libFuzzer and the sanitizer runtimes of clang
# Tools, by the command they provide and the Debian package that brings it.
tools=("g++:g++" "clang++:clang" "make:make" "cmake:cmake" "ninja:ninja-build" "pkg-config:pkg-config"
       "ccache:ccache" "git:git" "patch:patch" "node:nodejs" "npm:npm" "rg:ripgrep"
       "b3sum:b3sum" "script:util-linux" "nvim:neovim")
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
install_npm tests/tools
