#!/usr/bin/env bash
# bench/web/run.sh [iterations]: how much zupmon's web console with an open page costs a run that traces thousands of lines a second.
#
# Runs a loop script twice per pace (full speed, and about 5,000 lines a second) against zupsim on
# a private broker: once watched by zupmon alone, once by zupmon -web with the page open in
# headless Chromium; prints zup's run time for both, their ratio, and how far the page fell behind
# (wall time from a batch leaving zupmon to the page having applied it).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupmon" ] || bash scripts/build.sh
bash scripts/setup.sh
ZUP_BIN_DIR="$PWD/$build/bin" ZUP_EXIT_PAUSE=0 node bench/web/measure.mjs "${1:-20000}"
