#!/usr/bin/env bash
# scripts/setup.sh: installs the packages zup needs to build, test, run the demo and the benchmarks,
# and the npm packages of the browser tests (tests/browser, from its package-lock.json).
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          mosquitto mosquitto-clients libmosquitto-dev lua5.4 tcl8.6 python3
          nlohmann-json3-dev libcpp-httplib-dev chromium python3-paho-mqtt)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere than Debian; only when there is none, Debian's.
command -v npm >/dev/null || missing+=(nodejs npm)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The browser tests drive the chromium above: puppeteer-core never downloads a browser of its own.
lock=tests/browser/package-lock.json
stamp=tests/browser/node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
  echo "setup: npm ci in tests/browser"
  (cd tests/browser && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
