#!/usr/bin/env bash
# A JACK server with the dummy driver and a loopback: one device, "loopback",
# 2 inputs and 2 outputs (or as many as JACK_LOOPBACK_PORTS), whose capture
# port N returns what was played on playback port N exactly two periods
# (2048 samples) later. No sound hardware needed.
#
#   jack.sh start        start the server (named by $JACK_DEFAULT_SERVER,
#                        default "sorvanti") and wait until its ports exist
#   jack.sh stop         stop it and wait until the process is gone
#   jack.sh run CMD...   run CMD with a fresh server, stop it afterwards
#
# JACK_PERIOD sets the period in frames (default 1024); the loopback's
# latency is two periods. JACK_RATE sets the server's sample rate (default
# 48000), JACK_LOOPBACK_PORTS the loopback's ports each way (default 2).
# JACKD and JACK_LSP name the server and the port lister to run (default
# jackd and jack_lsp), e.g. an arm64 server under qemu-user, whose clients
# must be arm64 too.
set -euo pipefail

export JACK_DEFAULT_SERVER="${JACK_DEFAULT_SERVER:-sorvanti}"
# RtAudio must never start a server behind our back.
export JACK_NO_START_SERVER=1
pid_file="${TMPDIR:-/tmp}/sorvanti-jack-${JACK_DEFAULT_SERVER}.pid"
log_file="${TMPDIR:-/tmp}/sorvanti-jack-${JACK_DEFAULT_SERVER}.log"

stop() {
  [[ -f $pid_file ]] || return 0
  local pid
  pid="$(cat "$pid_file")"
  rm -f "$pid_file"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

start() {
  stop
  local jackd jack_lsp
  read -ra jackd <<<"${JACKD:-jackd}"
  read -ra jack_lsp <<<"${JACK_LSP:-jack_lsp}"
  command -v "${jackd[0]}" >/dev/null || { echo "${jackd[0]} not found: run scripts/setup.sh" >&2; exit 1; }
  local ports="${JACK_LOOPBACK_PORTS:-2}"
  # -r: no realtime scheduling (containers rarely allow it); -L: the loopback;
  # -t: a client timeout long enough that a loaded machine does not drop clients.
  nohup "${jackd[@]}" -n "$JACK_DEFAULT_SERVER" -r -t 5000 -L "$ports" -d dummy -r "${JACK_RATE:-48000}" \
    -p "${JACK_PERIOD:-1024}" -C 0 -P 0 >"$log_file" 2>&1 &
  echo $! >"$pid_file"
  for _ in $(seq 100); do
    if "${jack_lsp[@]}" 2>/dev/null | grep -q "^loopback:capture_${ports}\$"; then return 0; fi
    kill -0 "$(cat "$pid_file")" 2>/dev/null || break
    sleep 0.05
  done
  echo "JACK server did not come up; its log:" >&2
  cat "$log_file" >&2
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
    "$@"
    ;;
  *) echo "usage: $0 start|stop|run CMD..." >&2; exit 2 ;;
esac
