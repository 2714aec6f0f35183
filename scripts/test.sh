#!/usr/bin/env bash
# scripts/test.sh [--sanitize]: installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
dir=build
[ "${1:-}" = "--sanitize" ] && dir=build-sanitize
export ZUP_EXIT_PAUSE=0
# Most end-to-end tests wait on their peers rather than compute: two per core keep the cores busy.
ctest --test-dir "$dir" --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 300
