#!/usr/bin/env bash
# scripts/build.sh [--sanitize | --demo]: configures and builds zup into build/ (or build-sanitize/).
#
# Without an option everything is built: programs, tests and benchmarks. --demo builds only the
# three programs the demo runs (zup, zupsim, zupmon), without configuring tests or benchmarks;
# the next full build configures them again.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-DCMAKE_BUILD_TYPE=Release -DZUP_BUILD_TESTS=ON -DZUP_BUILD_BENCH=ON)
targets=()
case "${1:-}" in
  --sanitize)
    dir=build-sanitize
    # -O1 without debug information keeps the second build short; the sanitizers need neither.
    # The end-to-end suite runs against a TLS and password broker in the Release build only.
    flags=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1" -DZUP_SANITIZE=ON -DZUP_BUILD_TESTS=ON -DZUP_BUILD_BENCH=OFF
           -DZUP_SECURE_E2E=OFF)
    ;;
  --demo)
    flags=(-DCMAKE_BUILD_TYPE=Release -DZUP_BUILD_TESTS=OFF -DZUP_BUILD_BENCH=OFF)
    targets=(--target zup zupsim zupmon)
    ;;
esac
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
