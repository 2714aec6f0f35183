#!/usr/bin/env bash
# scripts/demo.sh: installs what is missing, builds, and checks every example script with zup -parse.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export ZUP_EXIT_PAUSE="${ZUP_EXIT_PAUSE:-0}"
status=0
for script in examples/*.zup examples/*.zuf; do
  [ -e "$script" ] || continue
  echo "== zup -parse $script"
  build/bin/zup -parse "$script" || status=1
done
exit $status
