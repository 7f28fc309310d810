#!/usr/bin/env bash
# Set-up, a build with warnings as errors, and the whole test suite; then the same suite and the
# fuzz corpora under sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
# Again with clang under address and undefined-behaviour sanitizers: the whole suite, and one
# replay of every fuzz target's corpus (fuzz.* tests). CONTRIBUTING.md says how to fuzz longer.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
