#!/usr/bin/env bash
# scripts/demo.sh [script]: runs a script against zupsim's built-in plant on a private broker, with zupmon showing the run.
#
# Everything runs on this machine: a mosquitto of our own on a free loopback port, zupsim (the
# built-in tank and heater, its model clock at 4 model seconds per wall second), zupmon as the
# operator interface, then zup on the script (default examples/plant_control.zup: ramps, events
# and messages; examples/demo.zup shows loops, branches and lists). zupmon also serves its console
# page on a free loopback port, which the demo opens when a desktop browser is there (it always
# prints the address), and records LEVEL, VALVE and TEMP. The terminal shows zup's own output
# while it runs and zupmon's trace of the run after it, each under a heading of its own (the two
# run side by side, so their lines would interleave); zupmon's trace is also in
# build/demo/zupmon.out, the setup and build output in build/demo/build.log. The journals of
# zupsim and zupmon, the recording (record.csv) and its plot (record.svg) are kept in build/demo/.
# Exits with zup's exit code (0: the script ran to its end).
set -euo pipefail
cd "$(dirname "$0")/.."
script="${1:-examples/plant_control.zup}"
speed=4  # model seconds per wall second
bin=build/bin
out=build/demo
mkdir -p "$out"

echo "== demo: zup runs $script against zupsim's built-in plant, with zupmon as the operator interface"
echo "   The plant runs at ${speed}x: $speed model seconds per wall second. Times in the output are model seconds;"
echo "   the plant sends its status every half wall second, so model time moves on 2 s at a time and"
echo "   ramp steps due in between are written together, with one stamp."
echo "== setting up and building zup, zupsim and zupmon (the first build takes a few minutes; output in $out/build.log)"
if ! { bash scripts/setup.sh --demo && bash scripts/build.sh --demo; } > "$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "demo: the setup or the build failed; the whole output is in $out/build.log" >&2
  exit 1
fi
source scripts/private_broker.sh

# Waits up to 5 s until `file` contains `text`.
wait_for_text() {
  for _ in $(seq 50); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: timed out waiting for '$2' in $1" >&2
  return 1
}

start_private_broker demo
export ZUP_EXIT_PAUSE=0
export ZUP_SETTINGS="$PWD/examples/demo.settings"

echo "== zupsim: the built-in plant at ${speed}x (broker $ZELQ_BROKER)"
"$bin/zupsim" -speed "$speed" -journal "$out/zupsim.jsonl" > "$out/zupsim.out" 2>&1 &
pids+=($!)
wait_for_text "$out/zupsim.out" " model(s):"
cat "$out/zupsim.out"

# A browser on a desktop; none on a server or in CI, where the demo runs as before.
browser=""
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xdg-open >/dev/null; then browser=xdg-open; fi
once=(-once)
[ -n "$browser" ] && once=()  # the page stays served until the demo ends

echo "== zupmon: the operator interface; its trace of the run (script text, every line, event, ramp step"
echo "   and message) goes to $out/zupmon.out and is shown after the run"
"$bin/zupmon" "${once[@]}" -web 0 -record LEVEL,VALVE,TEMP -csv "$out/record.csv" -plot "$out/record.svg" \
  -journal "$out/zupmon.jsonl" > "$out/zupmon.out" 2>&1 &
mon=$!
pids+=($mon)
wait_for_text "$out/zupmon.out" "zupmon: listening"
url=$(grep -o 'http://[^ ]*' "$out/zupmon.out" | head -1)
if [ -n "$browser" ]; then
  echo "== the console is open in your browser at $url"
  "$browser" "$url" >/dev/null 2>&1 || true
  sleep 2  # lets the page connect before the run starts
else
  echo "== the console page is at $url (open it in a browser on this machine while the run goes on)"
fi

echo "== zup $script: zup's own output (its argument echo, the script's messages, warnings, how it ended)"
status=0
"$bin/zup" "$script" || status=$?

# zupmon -once ends when the run reports done; a run that ended otherwise leaves it running.
for _ in $(seq 30); do
  kill -0 "$mon" 2>/dev/null || break
  sleep 0.1
done
echo "== zupmon's trace of the run, from $out/zupmon.out (the script's text, which it also received, left out)"
# A line of the received script text: a blank time column, the line number and a bar.
grep -Ev '^ {12}[ 0-9]{5} \| |^zupmon: (console at|listening)' "$out/zupmon.out" || true
if [ -n "$browser" ] && [ -t 0 ]; then
  read -r -p "== press Enter to close the console page " _ || true
fi

echo "== what zupsim was told to set (reals as a message prints them; the exact values are in $out/zupsim.jsonl)"
python3 - "$out/zupsim.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m["opcode"] == 48 and len(m["items"]) == 2:
        name, value = m["items"][0]["text"], next(iter(m["items"][1].values()))
        if isinstance(value, float):
            value = f"{value:.8g}"
        print(f"  {name:10} = {value}")
PY
echo "== zup ended with exit code $status; journals, record.csv and record.svg in $out/"
exit $status
