#!/usr/bin/env bash
# tests/packaging/package_test.sh BUILD_DIR SOURCE_DIR: builds the .deb, unpacks it into a scratch root and runs the installed programs from there.
set -euo pipefail
build=$1
source_dir=$2
cd "$source_dir"
source scripts/private_broker.sh  # sets work, pids and the cleanup trap

fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/zup_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libmosquitto1* ]] || fail "Depends lacks libmosquitto1: $depends"
[[ $depends == *nodejs* ]] || fail "Depends lacks nodejs (zupua): $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "mosquitto, bash-completion" ] || fail "mosquitto and bash-completion are not recommended"

root=$work/root
dpkg-deb -x "$deb" "$root"
for path in usr/bin/zup usr/bin/zupsim usr/bin/zupmon usr/bin/zupua usr/share/man/man1/zupua.1 usr/share/man/man1/zup.1 usr/share/man/man7/zup-language.7 \
            usr/share/doc/zup/usage.md usr/share/doc/zup/examples/plant_control.zup usr/share/zup/bus.acl \
            usr/share/zup/broker.conf usr/share/bash-completion/completions/zupsim usr/share/zup/zup.tmLanguage.json \
            usr/share/vim/vimfiles/syntax/zup.vim; do
  [ -e "$root/$path" ] || fail "the package has no /$path"
done
grep -q "acl_file /usr/share/zup/bus.acl" "$root/usr/share/zup/broker.conf" || fail "broker.conf does not name the installed ACL"

bin=$root/usr/bin
examples=$root/usr/share/doc/zup/examples
for program in zup zupsim zupmon zupua; do
  "$bin/$program" --version | grep -q "^$program [0-9]" || fail "$program --version"
done
"$bin/zup" --help | grep -q "; $root/usr/share/doc/zup.$" || fail "zup --help does not point to the installed documentation"
export ZUP_EXIT_PAUSE=0 ZUP_SETTINGS=$work/no-settings
[ "$("$bin/zup" -parse "$examples/tank_fill.zup")" = "Compilation phase successful." ] || fail "zup -parse on an installed example"

# The demo's script against the installed zupsim, on a broker of our own.
start_private_broker package-test
"$bin/zupsim" -speed 40 -push 0.05 >"$work/zupsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q " model(s):" "$work/zupsim.out" && break; sleep 0.1; done
timeout 30 "$bin/zup" -nomm "$examples/plant_control.zup" >"$work/zup.out" 2>&1 || { cat "$work/zup.out"; fail "the demo script did not run to its end"; }
grep -q "^start: level .* m, set-point 2.5 m, water at 20 degrees$" "$work/zup.out" || { cat "$work/zup.out"; fail "the demo script's first message"; }
echo "package test: $(basename "$deb") installs and runs"
