#!/usr/bin/env bash
# A PulseAudio server as a Linux desktop has one, without sound hardware: a
# null sink "loopback" (48000 Hz, 2 channels, 32-bit float) whose monitor is
# the default source, so what a client plays comes back on the monitor. It
# lives in a folder of its own (runtime folder, home, cookie, log) with
# autospawn off, so it neither finds nor starts a user's own server, and no
# client of it starts one behind our back.
#
#   pulse.sh start       start the server (named by $SORVANTI_PULSE_NAME,
#                        default "sorvanti") and wait until it answers
#   pulse.sh stop        stop it and wait until the process is gone
#   pulse.sh run CMD...  run CMD as a client of a fresh server, stop it afterwards
#
# A client finds the server through XDG_RUNTIME_DIR=$dir/run,
# PULSE_CLIENTCONFIG=$dir/client.conf and PULSE_COOKIE=$dir/cookie, with $dir
# ${TMPDIR:-/tmp}/sorvanti-pulse-$SORVANTI_PULSE_NAME ("run" sets them).
set -euo pipefail

name="${SORVANTI_PULSE_NAME:-sorvanti}"
dir="${TMPDIR:-/tmp}/sorvanti-pulse-${name}"
pid_file="$dir/pid"

client_env() {
  export XDG_RUNTIME_DIR="$dir/run" PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_COOKIE="$dir/cookie"
}

stop() {
  [[ -f $pid_file ]] || return 0
  local pid
  pid="$(cat "$pid_file")"
  rm -f "$pid_file"
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  fi
  rm -rf "$dir"
}

start() {
  stop
  command -v pulseaudio >/dev/null || { echo "pulseaudio not found: run scripts/setup.sh" >&2; exit 1; }
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir" "$dir/run"
  cat >"$dir/default.pa" <<'EOF'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=loopback rate=48000 channels=2 format=float32le
set-default-sink loopback
set-default-source loopback.monitor
EOF
  printf 'autospawn = no\n' >"$dir/client.conf"
  client_env
  # -n: none of the system's default.pa; no realtime or high priority (a
  # container rarely allows them); never exit while idle. Without a
  # sanitizer runtime preloaded for the tests' node, which it cannot run with.
  env -u LD_PRELOAD HOME="$dir/home" PULSE_STATE_PATH="$dir/home" nohup pulseaudio -n -F "$dir/default.pa" \
    --daemonize=no --use-pid-file=no --exit-idle-time=-1 --realtime=no --high-priority=no \
    --log-target=stderr >"$dir/log" 2>&1 &
  echo $! >"$pid_file"
  for _ in $(seq 100); do
    # The server writes its cookie at start; its clients read it from there.
    [[ -f "$dir/home/.config/pulse/cookie" ]] && cp "$dir/home/.config/pulse/cookie" "$dir/cookie"
    if [[ -f "$dir/cookie" ]] && env -u LD_PRELOAD pactl info >/dev/null 2>&1; then return 0; fi
    kill -0 "$(cat "$pid_file")" 2>/dev/null || break
    sleep 0.05
  done
  echo "PulseAudio server did not come up; its log:" >&2
  cat "$dir/log" >&2
  stop
  exit 1
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  run)
    shift
    start
    trap stop EXIT
    client_env
    "$@"
    ;;
  *) echo "usage: $0 start|stop|run CMD..." >&2; exit 2 ;;
esac
