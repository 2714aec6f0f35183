#!/usr/bin/env bash
# scripts/setup.sh [--demo]: installs the packages zup needs to build, test, run the demo and the benchmarks.
#
# --demo installs only what building the three programs and running the demo need. The full set
# adds the test and benchmark libraries and tools (bench/scale: ip, ping, vde_switch, wirefilter),
# the manual-page tools, chromium for the browser tests, nats-server and mkpasswd (whois, for the
# bcrypt hashes of conf/zelq-nats.conf.example),
# and node with the npm packages of the editor grammar test (editors/test/node_modules) and of the
# browser tests (tests/browser, from its package-lock.json). Both sets install node and the npm
# packages of zupua, the OPC UA gateway (tools/zupua, from its package-lock.json).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages=(cmake g++ make pkg-config mosquitto libmosquitto-dev nlohmann-json3-dev libcpp-httplib-dev libzip-dev libpugixml-dev python3)
full=0
if [ "${1:-}" != "--demo" ]; then
  full=1
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev mosquitto-clients lua5.4 tcl8.6 scdoc groff-base dpkg-dev
             openssl chromium python3-paho-mqtt clang libclang-rt-14-dev libxml2-utils time nats-server whois
             iproute2 iputils-ping vde-switch vde-wirefilter)
fi
# node and npm may come from elsewhere than these packages; only a missing command asks for them.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# npm ci in DIR when its package-lock.json is newer than what node_modules holds.
npm_ci() {
  local dir=$1
  shift
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in ${dir#"$root"/}"
    (cd "$dir" && env "$@" npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_ci "$root/tools/zupua"
[ $full -eq 1 ] || exit 0
if [ ! -d "$root/editors/test/node_modules/vscode-textmate" ]; then
  echo "setup: installing the grammar test's npm packages"
  npm install --prefix "$root/editors/test" --no-package-lock --no-audit --no-fund --loglevel=error
fi
# The browser tests drive the chromium above: puppeteer-core never downloads a browser of its own.
npm_ci "$root/tests/browser" PUPPETEER_SKIP_DOWNLOAD=1
