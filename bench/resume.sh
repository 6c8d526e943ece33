#!/usr/bin/env bash
# Resume and failover of `ormlyn-tool update` against loopback patch servers, on 16
# patches of 8 MiB of random bytes (so the update stops at the first installation
# after its downloads; the installation is not measured):
#
# - kill at 80 %: an update killed (SIGKILL) once the server, sending 4 MiB/s per
#   transfer (a slow link), has sent 80 % of the bytes, then run again: the bytes the
#   second run downloads (counted by the server) over the bytes the first had not
#   received. Goal: at most 1.02.
# - a mirror dying at 40 %: the download phase of an update whose preferred mirror
#   cuts every transfer once it has sent 40 % of the bytes, the second mirror being
#   healthy, over the download phase of an undisturbed update. Goal: at most 1.3.
# - --limit-rate: the rate the download phase holds with --limit-rate 64M over the
#   setting. Goal: within 10 %.
#
#   bash bench/resume.sh [BUILD_DIR]     (default: build; needs ormlyn-tool)
# ROUNDS (default 3) sets the runs of each measurement; medians are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-3}
cmake --build "$build" --target ormlyn_tool bench_download_server >/dev/null
tool=$build/bin/ormlyn-tool

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/files"
for i in $(seq 1 16); do head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/files/p$i.thor"; done
seq 1 16 | awk '{ print $1 " p" $1 ".thor" }' >"$work/files/plist.txt"
total=$((16 * 8 * 1024 * 1024))

# Starts a server on the files; sets $port. DIE_AFTER as bench_download_server takes it.
start_server() {  # [die_after]
  local fifo=$work/server.$RANDOM
  mkfifo "$fifo.in" "$fifo.out"
  "$build/bin/bench_download_server" "$work/files" "$@" <"$fifo.in" >"$fifo.out" &
  pids+=($!)
  exec {keep}>"$fifo.in"  # the server serves while this stays open
  read -r port <"$fifo.out"
}
served() { curl -s "http://127.0.0.1:$1/.bytes"; }

# A client whose configuration lists the servers on the given ports, in that order.
client() {  # dir port...
  mkdir -p "$1"
  {
    echo "window: {title: Bench, width: 800, height: 600, resizable: false, frameless: false}"
    echo "play: {path: ./game, arguments: []}"
    echo "setup: {path: ./setup, arguments: []}"
    echo "web:"
    echo "  index_url: http://127.0.0.1/"
    echo "  patch_servers:"
    for p in "${@:2}"; do
      echo "    - {name: m$p, plist_url: 'http://127.0.0.1:$p/plist.txt', patch_url: 'http://127.0.0.1:$p/'}"
    done
    echo "client: {default_grf_name: data.grf}"
    echo "patching: {in_place: true, check_integrity: false, create_grf: true}"
  } >"$1.yaml"
  "$tool" config seal "$1.yaml" "$1/ormlyn.cfg"
}

# The download phase of an update, in seconds: from its first report to the start
# of the installation.
download_seconds() {  # tool arguments...
  python3 - "$@" <<'PY'
import subprocess, sys, time
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
start = end = None
for line in child.stdout:
    if line.startswith("patchingStatusDownloading(0,") and start is None:
        start = time.monotonic()
    elif line.startswith("patchingStatusInstalling(0,") and start is not None and end is None:
        end = time.monotonic()
child.wait()
print(f"{end - start:.3f}" if start is not None and end is not None else "nan")
PY
}

start_server
healthy=$port
start_server 0 $((4 * 1024 * 1024))
slow=$port

for round in $(seq 1 "$rounds"); do
  # Killed at 80 %, then run again.
  rm -rf "$work/kill"
  client "$work/kill" "$slow"
  before=$(served "$slow")
  "$tool" update "$work/kill" >/dev/null 2>&1 &
  update=$!
  while [ $(($(served "$slow") - before)) -lt $((total * 4 / 5)) ]; do sleep 0.01; done
  kill -9 "$update"
  wait "$update" 2>/dev/null || true
  first=$(($(served "$slow") - before))
  "$tool" update "$work/kill" >/dev/null 2>&1 || true
  again=$(($(served "$slow") - before - first))
  echo "resume $again $((total - first))" >>"$work/results"

  # Undisturbed, then with the preferred mirror dying at 40 %.
  rm -rf "$work/calm"
  client "$work/calm" "$healthy"
  echo "calm $(download_seconds "$tool" update "$work/calm")" >>"$work/results"
  # The dying server counts from its start: a fresh one for each round.
  start_server $((total * 2 / 5))
  rm -rf "$work/failover"
  client "$work/failover" "$port" "$healthy"
  echo "failover $(download_seconds "$tool" update "$work/failover")" >>"$work/results"

  # The rate limit.
  rm -rf "$work/limited"
  client "$work/limited" "$healthy"
  echo "limited $(download_seconds "$tool" update --limit-rate 64M "$work/limited")" >>"$work/results"
done

python3 - "$work/results" "$total" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
total = int(sys.argv[2])
def values(kind, column=1):
    return [float(r[column]) for r in rows if r[0] == kind]
resume = statistics.median(float(r[1]) / float(r[2]) for r in rows if r[0] == "resume")
calm, failover, limited = (statistics.median(values(k)) for k in ("calm", "failover", "limited"))
print(f"16 x 8 MiB: second run after a kill at 80 % downloads {resume:.3f} x the missing bytes"
      f" (goal <= 1.02)")
print(f"  preferred mirror dying at 40 %: {failover:.2f} s against {calm:.2f} s undisturbed,"
      f" ratio {failover / calm:.2f} (goal <= 1.3)")
rate = total / limited
print(f"  --limit-rate 64M: {rate / 2**20:.1f} MiB/s, ratio to the setting {rate / (64 * 2**20):.2f}"
      f" (goal 0.9 to 1.1)")
PY
