#!/usr/bin/env bash
# scripts/setup.sh [--demo]: installs the packages zup needs to build, test, run the demo and the benchmarks.
#
# --demo installs only what building the three programs and running the demo need.
set -euo pipefail
packages=(cmake g++ make pkg-config mosquitto libmosquitto-dev nlohmann-json3-dev python3)
if [ "${1:-}" != "--demo" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev mosquitto-clients lua5.4 tcl8.6 scdoc groff-base)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
