#!/usr/bin/env bash
# Set-up, a release build, and the program run on the bundled example project.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
build/release/cli/ostrivel --version
