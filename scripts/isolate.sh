#!/usr/bin/env bash
# Runs a command with a private /dev/shm and IPC namespace, so the JACK (or
# PulseAudio) servers it starts can neither see nor disturb others: two JACK
# servers sharing /dev/shm interfere even under different names.
#
#   isolate.sh CMD...     run CMD isolated (needs root or unprivileged user
#                         namespaces); exits 125 without running CMD when the
#                         namespaces cannot be had
#   isolate.sh --check    exit 0 when they can
set -euo pipefail
enter=(unshare -m -i --propagation private)
((EUID == 0)) || enter=(unshare -r -m -i --propagation private)
if [[ ${1:-} == --check ]]; then
  exec "${enter[@]}" bash -c 'mount -t tmpfs none /dev/shm' >/dev/null 2>&1
fi
"${enter[@]}" true >/dev/null 2>&1 || { echo "isolate.sh: no private namespaces here" >&2; exit 125; }
exec "${enter[@]}" bash -c 'mount -t tmpfs -o mode=1777 none /dev/shm && exec "$@"' isolate "$@"
