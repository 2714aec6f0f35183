#!/usr/bin/env bash
# scripts/build.sh [--sanitize]: configures and builds zup into build/ (or build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  # -O1 without debug information keeps the second build short; the sanitizers need neither.
  # The end-to-end suite runs against a TLS and password broker in the Release build only.
  flags=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1" -DZUP_SANITIZE=ON -DZUP_BUILD_BENCH=OFF -DZUP_SECURE_E2E=OFF)
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
