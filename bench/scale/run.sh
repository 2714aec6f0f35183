#!/usr/bin/env bash
# bench/scale/run.sh [options]: N zup runs over H network namespaces against one zupsim, with one broker or a broker per host; prints passes, lateness at the simulator, lost writes and CPU per component.
#
# Every run executes bench/scale/workload.zup: from a common model time on, PASSES passes of an
# `every (0.1)` block, each one read and two sets, at model speed 10 with the status pushed every
# 10 ms. Each set writes the model time its pass was due at; zupsim journals the model time at
# which it took the set (-journal-model-time), and the difference is the set's lateness, given in
# wall milliseconds (model seconds / speed). Sets sent are 2 x the passes the finished runs report;
# sets seen are the distinct ones in the journal.
#
# The set-up (root only: it makes its own namespaces, named zs<pid>-*, and removes them at the end,
# also on Ctrl-C):
#   --hosts 0    everything in one namespace, over its loopback
#   --hosts H    zupsim and the hub broker in a hub namespace, the runs spread over H host
#                namespaces joined to it by a bridge (veth pairs)
#   --delay MS   with --hosts: each host's link delays MS milliseconds each way (vde_switch --hub
#                and wirefilter -d, since this kernel has no netem), so host to hub is MS one way
#   --brokers per-host   a mosquitto in every host namespace, bridged to the hub broker with
#                conf/zelq-bridge.conf.example (or --bridge-conf FILE); the runs use their own
#   --brokers leaf       the same with conf/zelq-leaf.conf.example, its segment leaf1 replaced by
#                the host's (h1, h2, ...), and every run on a host started with that segment
#   --engine nats  nats-server MQTT nodes (JetStream for the retained presences) instead of
#                mosquittos; with --brokers per-host or leaf, a node in every host namespace, all
#                clustered with the hub's (no bridge configuration: the cluster routes by interest)
#   --lanes K    zupsim serves the runs over K lanes (zupsim -lane) beside its main link: with
#                --brokers one the runs get the segments s1..sK in turn and the lanes are on the
#                hub broker; with --brokers leaf K is the number of hosts, each lane serves its
#                host's segment on that host's broker, and each mosquitto leaf bridges its own
#                segment's inboxes to no one (one line per other segment in place of zelq/+/at/# out)
#   --runs N (50)  --passes P (1500, 15 s)  --push S (0.01)  --speed X (10)
#   --no-journal   zupsim keeps no journal: CPU and counts only, without what the journal costs it
#   --keep         keep the work folder and say where
# Past 250 runs, the runs are spread over user names u1, u2, ... (a simulator keeps at most 256
# presences per user).
# ZUP_BUILD names the build directory (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=50 hosts=0 delay=0 brokers=one engine=mosquitto passes=1500 push=0.01 speed=10 keep=0 journal=1 lanes=0
bridge_conf="$root/conf/zelq-bridge.conf.example"
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --hosts) hosts=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --brokers) brokers=$2; shift 2 ;;
    --engine) engine=$2; shift 2 ;;
    --bridge-conf) bridge_conf=$(realpath "$2") bridge_set=1; shift 2 ;;
    --passes) passes=$2; shift 2 ;;
    --push) push=$2; shift 2 ;;
    --speed) speed=$2; shift 2 ;;
    --lanes) lanes=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-journal) journal=0; shift ;;
    -h|--help) usage ;;
    *) echo "scale: unknown option $1" >&2; usage 2 ;;
  esac
done
for value in "$runs" "$hosts" "$passes" "$lanes"; do
  [[ "$value" =~ ^[0-9]+$ ]] || { echo "scale: --runs, --hosts, --passes and --lanes take whole numbers, not '$value'" >&2; exit 2; }
done
[ "$runs" -gt 0 ] && [ "$passes" -gt 0 ] || { echo "scale: --runs and --passes must be above 0" >&2; exit 2; }
case "$brokers" in
  one|per-host) ;;
  leaf) [ -n "${bridge_set:-}" ] || bridge_conf="$root/conf/zelq-leaf.conf.example" ;;
  *) echo "scale: --brokers is one, per-host or leaf" >&2; exit 2 ;;
esac
case "$engine" in
  mosquitto) ;;
  nats) command -v nats-server >/dev/null || { echo "scale: --engine nats needs nats-server (bash scripts/setup.sh)" >&2; exit 2; } ;;
  *) echo "scale: --engine is mosquitto or nats" >&2; exit 2 ;;
esac
[ -f "$bridge_conf" ] || { echo "scale: no bridge configuration $bridge_conf" >&2; exit 2; }
if [ "$lanes" -gt 0 ]; then
  case "$brokers" in
    one) ;;
    leaf) [ "$lanes" -eq "$hosts" ] || { echo "scale: --lanes with --brokers leaf is one lane per host: --lanes $hosts" >&2; exit 2; } ;;
    *) echo "scale: --lanes needs --brokers one or leaf" >&2; exit 2 ;;
  esac
fi
if [ "$hosts" -eq 0 ] && { [ "$brokers" != one ] || [ "$delay" != 0 ]; }; then
  echo "scale: --brokers per-host or leaf, and --delay, need --hosts 1 or more" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "scale: needs root for its network namespaces" >&2; exit 2; }
if [ "$delay" != 0 ]; then
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
    { echo "scale: --delay needs vde_switch and wirefilter (bash scripts/setup.sh)" >&2; exit 2; }
fi
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh
build=$(realpath "$build")

load_before=$(cut -d' ' -f1 /proc/loadavg)  # the machine may be shared: what else ran
# The work folder, zupsim's journal with it, is on tmpfs where there is one: a journal line is one
# write, which costs zupsim more on a disk file system.
work=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/zup-scale.XXXXXX")
tag="zs$$"
pids=()       # everything we started, ended by pid at the end
namespaces=()
mkfifo "$work/hold"
exec 9<>"$work/hold"  # the console input of vde_switch and wirefilter: open, never at its end
rm -f "$work/hold"
cleanup() {
  local pid ns
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [ $keep -eq 1 ]; then echo "scale: work folder $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Background processes are started as `ip netns exec NS PROGRAM ... &` (never through a shell
# function), so that $! is the program itself: ip and env exec it in place.

new_ns() {
  ip netns add "$1"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}

# Network ------------------------------------------------------------------------------------------
hub="$tag-hub"
lan="$tag-lan"
hub_ip=127.0.0.1
new_ns "$hub"
# host_ns K, host_ip K: the namespace and address of host K (1..H); 10.250.x.y never leaves them.
host_ns() { echo "$tag-h$1"; }
host_ip() { echo "10.250.$(( $1 / 250 )).$(( $1 % 250 + 2 ))"; }
# A host's link: a veth pair whose far end is on the LAN bridge, directly or through a delay.
link_host() {
  local ns=$1 ip=$2 name=$3
  ip -n "$lan" link add "v$name" type veth peer name eth0 netns "$ns"
  ip -n "$ns" addr add "$ip/16" dev eth0
  ip -n "$ns" link set eth0 up
  if [ "$delay" = 0 ] || [ "$name" = hub ]; then
    ip -n "$lan" link set "v$name" master br0 up
    return
  fi
  # vde: v<name> and tap a<name> on bridge b<name>; a hub switch on a<name>; wirefilter delays
  # between the switch and tap t<name>, which is on the LAN bridge.
  ip -n "$lan" link add "b$name" type bridge
  ip -n "$lan" tuntap add "a$name" mode tap
  ip -n "$lan" tuntap add "t$name" mode tap
  ip -n "$lan" link set "v$name" master "b$name" up
  ip -n "$lan" link set "a$name" master "b$name" up
  ip -n "$lan" link set "t$name" master br0 up
  ip -n "$lan" link set "b$name" up
  ip netns exec "$lan" vde_switch --hub --tap "a$name" --sock "$work/vde-$name" <&9 > "$work/vde-$name.log" 2>&1 &
  pids+=($!)
  echo $! >> "$work/pids.net"
  for _ in $(seq 50); do [ -S "$work/vde-$name/ctl" ] && break; sleep 0.1; done
  ip netns exec "$lan" wirefilter -v "$work/vde-$name:tap://t$name" -d "$delay" <&9 > "$work/wire-$name.log" 2>&1 &
  pids+=($!)
  echo $! >> "$work/pids.net"
}
if [ "$hosts" -gt 0 ]; then
  new_ns "$lan"
  ip -n "$lan" link add br0 type bridge
  ip -n "$lan" link set br0 up
  hub_ip=10.250.0.1
  link_host "$hub" "$hub_ip" hub
  for k in $(seq "$hosts"); do
    new_ns "$(host_ns "$k")"
    link_host "$(host_ns "$k")" "$(host_ip "$k")" "$k"
  done
fi

# Brokers --------------------------------------------------------------------------------------------
# The limits of docs/bus.md, as scripts/private_broker.sh sets them; $SYS every second for the counts.
broker_conf() {
  printf 'listener 1883 %s\nallow_anonymous true\nset_tcp_nodelay true\nsys_interval 1\n%s\n' "$1" \
    'max_queued_messages 1000
max_queued_bytes 16777216
message_size_limit 1048576'
}
start_broker() {
  local ns=$1 conf=$2 group=$3
  ip netns exec "$ns" mosquitto -c "$conf" > "$conf.log" 2>&1 &
  pids+=($!)
  echo $! >> "$work/pids.$group"
}
wait_port() {
  local ns=$1 ip=$2
  for _ in $(seq 100); do
    ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$ip/1883" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "scale: no broker at $ip in $ns" >&2
  exit 1
}
# NATS nodes: MQTT on the broker port, the client and monitoring ports on loopback, JetStream storing in the work folder. With --brokers per-host or leaf, a
# node in every host namespace as well, all in one cluster, each with routes to all (a node skips
# its own): the cluster carries a message only to the nodes whose clients subscribed to it.
nats_conf() {  # NAME MQTT-LISTEN [CLUSTER-LISTEN ROUTES]
  printf 'server_name: %s\nlisten: 127.0.0.1:4222\n' "$1"
  printf 'jetstream { store_dir: "%s" }\nmqtt { listen: %s:1883 }\n' "$work/jetstream-$1" "$2"
  [ -z "${3:-}" ] || printf 'cluster { name: scale, listen: %s:6222, routes: [ %s ] }\n' "$3" "$4"
}
start_nats() {  # NAMESPACE CONF GROUP
  ip netns exec "$1" nats-server -c "$2" > "$2.log" 2>&1 &
  pids+=($!)
  echo $! >> "$work/pids.$3"
}
# Until a retained message goes through the node: it takes MQTT clients once JetStream is up (in a
# cluster, once the nodes have elected a leader).
wait_jetstream() {  # NAMESPACE ADDRESS
  for _ in $(seq 300); do
    ip netns exec "$1" mosquitto_pub -V mqttv311 -h "$2" -p 1883 -r -t scale/ready -m 1 2>/dev/null &&
      [ "$(ip netns exec "$1" mosquitto_sub -V mqttv311 -h "$2" -p 1883 -t scale/ready -C 1 -W 1 2>/dev/null)" = 1 ] && return 0
    sleep 0.2
  done
  echo "scale: the NATS node at $2 in $1 takes no MQTT client" >&2
  exit 1
}
hub_listen=$([ "$hosts" -gt 0 ] && echo 0.0.0.0 || echo 127.0.0.1)
if [ "$engine" = nats ]; then
  clustered=$([ "$brokers" != one ] && echo "$hub_ip" || echo "")
  routes="nats-route://$hub_ip:6222"
  [ -z "$clustered" ] || for k in $(seq "$hosts"); do routes+=", nats-route://$(host_ip "$k"):6222"; done
  nats_conf hub "$hub_listen" ${clustered:+"$clustered" "$routes"} > "$work/hub.conf"
  start_nats "$hub" "$work/hub.conf" hub
  if [ -n "$clustered" ]; then
    for k in $(seq "$hosts"); do
      nats_conf "h$k" 0.0.0.0 "$(host_ip "$k")" "$routes" > "$work/leaf-$k.conf"
      start_nats "$(host_ns "$k")" "$work/leaf-$k.conf" leaf
    done
    for k in $(seq "$hosts"); do wait_port "$(host_ns "$k")" 127.0.0.1; done
    for k in $(seq "$hosts"); do wait_jetstream "$(host_ns "$k")" 127.0.0.1; done
  fi
  wait_jetstream "$hub" "$hub_ip"
else
  broker_conf "$hub_listen" > "$work/hub.conf"
  start_broker "$hub" "$work/hub.conf" hub
fi
wait_port "$hub" "$hub_ip"
if [ "$brokers" != one ] && [ "$engine" = mosquitto ]; then
  for k in $(seq "$hosts"); do
    # The namespaces share one host name, which makes the bridge's default client id: each leaf
    # needs its own, or the hub lets only one of them in at a time.
    { broker_conf "$([ "$lanes" -gt 0 ] && echo 0.0.0.0 || echo 127.0.0.1)"
      sed -e "s/^address .*/address $hub_ip:1883/" -e "/^connection /a remote_clientid zelq-bridge-$k" \
        -e "$([ "$brokers" = leaf ] && echo "s/leaf1/h$k/g" || echo "")" "$bridge_conf" |
        if [ "$lanes" -gt 0 ]; then
          # The leaf's own inboxes stay on it (docs/deploy.md, Hub and leaves): up go only the others'.
          awk -v own="$k" -v hosts="$hosts" '$0 == "topic zelq/+/at/# out 0" {
            for (j = 1; j <= hosts; j++) if (j != own) print "topic zelq/+/at/h" j "/# out 0"; next } { print }'
        else
          cat
        fi
    } > "$work/leaf-$k.conf"
    start_broker "$(host_ns "$k")" "$work/leaf-$k.conf" leaf
  done
  for k in $(seq "$hosts"); do wait_port "$(host_ns "$k")" 127.0.0.1; done
fi

# zupsim and the runs ------------------------------------------------------------------------------
period=0.1
# The runs start their passes together once all are up: about 1 s per 50 runs, and 5 s more.
lead=$(python3 -c "print(round(($runs / 50 + 5) * $speed, 3))")
printf 'real R 0\nreal A 0\nreal B 0\nreal START %s\ninteger PASSES %s\n' "$lead" "$passes" > "$work/bench.model"
export ZELQ_INSTANCE="scale-$$" ZUP_EXIT_PAUSE=0
journal_args=()
[ $journal -eq 1 ] && journal_args=(-journal-model-time -journal "$work/zupsim.jsonl")
lane_args=()
for j in $(seq "$lanes"); do
  if [ "$brokers" = leaf ]; then lane_args+=(-lane "h$j@$(host_ip "$j"):1883"); else lane_args+=(-lane "s$j"); fi
done
ip netns exec "$hub" env ZELQ_BROKER="$hub_ip:1883" "$build/bin/zupsim" "$work/bench.model" -speed "$speed" -push "$push" \
  "${journal_args[@]}" "${lane_args[@]}" > "$work/zupsim.out" 2> "$work/zupsim.err" &
sim=$!
sim_started=$(date +%s.%N)
pids+=($sim)
echo $sim > "$work/pids.zupsim"
for _ in $(seq 50); do grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break; sleep 0.1; done

# A simulator keeps at most 256 presences per user (docs/bus.md, Bounds): past 250 runs the runs
# are spread over several user names (the brokers here take any name without a password).
users=$(( (runs + 249) / 250 ))
run_pids=()
for r in $(seq 0 $(( runs - 1 ))); do
  if [ "$hosts" -eq 0 ]; then
    ns=$hub broker=127.0.0.1
  else
    k=$(( r % hosts + 1 ))
    ns=$(host_ns "$k")
    broker=$([ "$brokers" = one ] && echo "$hub_ip" || echo 127.0.0.1)
  fi
  account=()
  [ "$users" -gt 1 ] && account+=(ZELQ_USER="u$(( r % users + 1 ))")
  [ "$brokers" = leaf ] && account+=(ZELQ_SEGMENT="h$k")
  [ "$brokers" = one ] && [ "$lanes" -gt 0 ] && account+=(ZELQ_SEGMENT="s$(( r % lanes + 1 ))")
  ip netns exec "$ns" env ZELQ_BROKER="$broker:1883" "${account[@]}" "$build/bin/zup" -nomm "$root/bench/scale/workload.zup" \
    > "$work/run-$r.out" 2> "$work/run-$r.err" &
  run_pids+=($!)
  pids+=($!)
done
printf '%s\n' "${run_pids[@]}" > "$work/pids.runs"

# Measuring ------------------------------------------------------------------------------------------
# The passes run from model time `lead` for passes x period model seconds; CPU and the broker's
# counts are taken over that window less its first and last second.
window=$(python3 -c "print($passes * $period / $speed)")
sleep_until() { sleep "$(python3 -c "import time; print(max(0.0, $1 - time.time()))")"; }
sys_count() {  # the hub broker's count of PUBLISH packets received and sent
  # A NATS node's /varz counts NATS clients and routes, not MQTT deliveries: no figure for it.
  [ "$engine" = nats ] && return
  ip netns exec "$hub" mosquitto_sub -h "$hub_ip" -p 1883 -C 2 -W 5 \
    -t '$SYS/broker/publish/messages/received' -t '$SYS/broker/publish/messages/sent' -v 2>/dev/null |
    sort | awk '{ printf "%s ", $2 }'
}
begin=$(python3 -c "print($sim_started + $lead / $speed + 1)")
end=$(python3 -c "print($begin + $window - 2)")
sleep_until "$begin"
python3 bench/scale/measure.py snapshot "$work" > "$work/cpu.begin"
count_begin=$(sys_count)
if [ "$hosts" -gt 0 ]; then
  ip netns exec "$(host_ns 1)" ping -q -c 20 -i 0.2 "$hub_ip" > "$work/ping.txt" 2>&1 &
  pids+=($!)
fi
sleep_until "$end"
python3 bench/scale/measure.py snapshot "$work" > "$work/cpu.end"
count_end=$(sys_count)
end=$(date +%s.%N)

# The runs end by themselves after their passes: each one's exit code and when it was seen to
# end (looked for every 0.2 s). One still running long after is stopped.
deadline=$(( SECONDS + ${window%.*} * 2 + 30 ))
declare -A exit_code=() ended=()
left=${#run_pids[@]}
while [ "$left" -gt 0 ]; do
  for pid in "${run_pids[@]}"; do
    [ -z "${exit_code[$pid]:-}" ] || continue
    if [ $SECONDS -ge $deadline ]; then kill "$pid" 2>/dev/null || true; fi
    kill -0 "$pid" 2>/dev/null && continue
    code=0
    wait "$pid" 2>/dev/null || code=$?
    exit_code[$pid]=$code
    ended[$pid]=$(date +%s.%N)
    left=$(( left - 1 ))
  done
  sleep 0.2
done
for pid in "${run_pids[@]}"; do echo "${exit_code[$pid]} ${ended[$pid]}"; done > "$work/exit.codes"
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true

echo "scale: $runs runs, $hosts host namespace(s), delay $delay ms, brokers: $brokers ($engine),$([ "$lanes" -gt 0 ] && echo " lanes: $lanes,") $passes passes each," \
  "speed $speed, push $push s; $(nproc) cores, load $load_before before the start; commit $(git rev-parse --short HEAD)"
last_due=$(python3 -c "print($sim_started + ($lead + $passes * $period) / $speed)")
python3 bench/scale/measure.py report "$work" --speed "$speed" --window "$begin" "$end" --last-due "$last_due" \
  --counts "$count_begin" "$count_end"
