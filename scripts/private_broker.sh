# scripts/private_broker.sh: sourced by the demo and the benchmarks; a mosquitto of their own on a free loopback port.
#
# Sets `work` (a temporary folder) and `pids` (children to stop), installs the cleanup trap, and
# `start_private_broker NAME` starts the broker and exports ZELQ_BROKER and ZELQ_INSTANCE=NAME-$$;
# `serve_model ZUPSIM MODEL [OPTIONS...]` then starts that zupsim on it and waits until it serves MODEL.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

start_private_broker() {
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # Without set_tcp_nodelay every answer waits for the client's delayed acknowledgement (about 40 ms).
  # The queue and size limits are those of docs/bus.md (Delivery, Size).
  printf 'listener %s 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n%s\n' "$port" \
    'max_queued_messages 1000
max_queued_bytes 16777216
message_size_limit 1048576' > "$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" > "$work/mosquitto.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  export ZELQ_BROKER="127.0.0.1:$port"
  export ZELQ_INSTANCE="$1-$$"
}

serve_model() {
  local zupsim="$1" model="$2"
  shift 2
  "$zupsim" "$model" "$@" > "$work/zupsim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
    sleep 0.1
  done
}
