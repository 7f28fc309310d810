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
# the third-party sources, curl fetches the engine's tarball; patch applies our patches to them.
tools=("g++:g++" "cmake:cmake" "ninja:ninja-build" "pkg-config:pkg-config" "patch:patch"
       "node:nodejs" "npm:npm" "curl:curl")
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

# The JavaScript engine: quickjs-ng, from the original tarball of Debian's source package
# r-cran-quickjsr (an R binding that carries the engine's sources unchanged). apt finds the
# tarball's address on the mirror this machine already uses, through a configuration of its own
# under build/: the system's apt configuration is neither read for sources nor changed. Once the
# checked files are in third_party/quickjs-ng, nothing is fetched again. The upstream version
# and the SHA-256 pin the bytes; the Debian revision is whichever the mirror has, since every
# revision of one upstream version ships the same original tarball.
QJS_UPSTREAM=1.6.0
QJS_TARBALL=r-cran-quickjsr_$QJS_UPSTREAM.orig.tar.gz
QJS_SHA256=c4b11cf004e3b5825ef00d08bbe1bfc97ba6d91df56851cac4bbc55e53c058f3
# The engine's files: the one list of them (third_party/CMakeLists.txt copies what is here).
QJS_FILES=(quickjs.c quickjs.h quickjs-atom.h quickjs-opcode.h quickjs-c-atomics.h libregexp.c
           libregexp.h libregexp-opcode.h libunicode.c libunicode.h libunicode-table.h cutils.c
           cutils.h libbf.c libbf.h list.h LICENSE)
fetch_quickjs() {
  local dest=third_party/quickjs-ng
  local stamp=$dest/.ostrivel-sha256
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$QJS_SHA256" ]; then
    return
  fi
  local work=build/third-party-fetch
  local tarball=$work/$QJS_TARBALL
  mkdir -p "$work"
  if [ ! -f "$tarball" ] || ! echo "$QJS_SHA256  $tarball" | sha256sum -c --status; then
    local apt=$PWD/$work/apt
    local mirror
    mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
               /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    if [ -z "$mirror" ]; then
      mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
                 /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1 || true)
    fi
    if [ -z "$mirror" ]; then
      echo "setup: no Debian mirror found in this machine's apt sources" >&2
      exit 1
    fi
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" \
      > "$apt/sources.list"
    cat > "$apt/apt.conf" <<APT
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT
    echo "setup: fetching $QJS_TARBALL" >&2
    APT_CONFIG=$apt/apt.conf apt-get update -qq -o APT::Sandbox::User=root
    local version uri=
    version=$(APT_CONFIG=$apt/apt.conf apt-cache showsrc r-cran-quickjsr 2>/dev/null \
                | awk -v u="$QJS_UPSTREAM" '$1 == "Version:" {
                    v = $2; sub(/^[0-9]+:/, "", v); sub(/-[^-]*$/, "", v)
                    if (v == u) { print $2; exit } }' || true)
    if [ -n "$version" ]; then
      uri=$(APT_CONFIG=$apt/apt.conf apt-get --print-uris -qq source "r-cran-quickjsr=$version" \
              2>/dev/null | awk -v f="$QJS_TARBALL" '$2 == f { gsub("\x27", "", $1); print $1 }')
    fi
    if [ -z "$uri" ]; then
      echo "setup: apt does not know $QJS_TARBALL" >&2
      exit 1
    fi
    curl -fsS -o "$tarball.part" "$uri"
    mv "$tarball.part" "$tarball"
    if ! echo "$QJS_SHA256  $tarball" | sha256sum -c --status; then
      echo "setup: $QJS_TARBALL does not have the pinned SHA-256" >&2
      rm -f "$tarball"
      exit 1
    fi
  fi
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$tarball" -C "$dest" --strip-components=3 \
    "${QJS_FILES[@]/#/QuickJSR/src/quickjs/}"
  echo "$QJS_SHA256" > "$stamp"
}
fetch_quickjs
# The pinned clients of tests/tools (TypeScript, the LSP and MCP clients) serve the test suite only.
[ "$scope" = example ] || install_npm tests/tools
