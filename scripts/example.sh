#!/usr/bin/env bash
# Set-up, a release build, and the program run on the bundled example project.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --example
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
status=0
build/release/cli/ostrivel check examples/layered-app || status=$?
# The example holds violations on purpose: status 1 is the expected outcome.
[ "$status" -le 1 ]
