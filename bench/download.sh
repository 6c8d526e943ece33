#!/usr/bin/env bash
# Concurrent download over loopback: the patcher's downloader against `curl --parallel
# --parallel-max 32` fetching the same files from the same server in the same run,
# followed by a sync of each file, as our downloader brings every file to storage before
# the step ends (their time and CPU on curl's side). Prints the medians of wall time,
# CPU time (user + system; ours for its download phase, without removing its directory),
# the whole machine's busy CPU time over the same span (the server's included: it counts
# the kernel's write-back wherever it runs) and peak resident memory for both, and the
# ratios ours/curl (time and CPU: lower is better, 1.0 is parity). Then the same
# download with signatures on (every file hashed with SHA-256 while it is written and
# checked against its signed size and digest) against it with them off: the ratios
# signed/unsigned of the phase's time and CPU (goal: at most 1.05), beside the CPU of
# reading and hashing the same files alone from the page cache: about the least a check
# of every byte can add.
#
#   bash bench/download.sh [BUILD_DIR]     (default: build; needs bench_download*)
# ROUNDS (default 5) sets the runs per client and set. Files go to $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-5}
cmake --build "$build" --target bench_download bench_download_server >/dev/null

source bench/loopback_sets.sh

# One server per set, serving from memory.
# Wall and CPU seconds and the machine's busy CPU seconds of the whole process, or of
# the download phase when the program reports one ("phase WALL CPU MACHINE_CPU"); peak
# memory of the whole process.
measure() {  # label set command...
  local out=$work/time.$$ phase machine_start machine_end
  machine_start=$(machine_busy_seconds)
  /usr/bin/time -f '%e %U %S %M' -o "$out" "${@:3}" >"$work/stdout"
  machine_end=$(machine_busy_seconds)
  read -r wall user sys rss <"$out"
  local cpu machine
  cpu=$(awk "BEGIN { print $user + $sys }")
  machine=$(awk "BEGIN { print $machine_end - $machine_start }")
  phase=$(grep '^phase ' "$work/stdout" || true)
  [ -n "$phase" ] && read -r _ wall cpu machine <<<"$phase"
  echo "$1 $2 $wall $cpu $rss $machine" >>"$work/results"
}

for set in large small; do
  coproc SERVER { exec "$build/bin/bench_download_server" "$work/$set/files"; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  base="http://127.0.0.1:$port/"
  write_curl_config "$set" "$base"
  for round in $(seq 1 "$rounds"); do
    mkdir -p "$work/$set/out"
    measure curl "$set" "$work/curl_then_sync" "$work/$set"
    rm -rf "$work/$set/out"
    measure ormlyn "$set" "$build/bin/bench_download" "$base" "$work/$set/list"
    measure signed "$set" "$build/bin/bench_download" --signed "$work/$set/files" "$base" \
      "$work/$set/list"
    echo "$set $(grep '^hash ' "$work/stdout" | cut -d' ' -f2)" >>"$work/hashes"
  done
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done

summarize "ormlyn"

python3 - "$work/results" "$work/hashes" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
hashes = [line.split() for line in open(sys.argv[2])]
def median(client, s, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == client and r[1] == s)
for s, label in (("large", "64 x 8 MiB"), ("small", "2,000 x 64 KiB")):
    off = [median("ormlyn", s, i) for i in (2, 3)]
    on = [median("signed", s, i) for i in (2, 3)]
    print(f"{label}: signatures off {off[0]:.2f} s wall, {off[1]:.2f} s CPU;"
          f" on {on[0]:.2f} s wall, {on[1]:.2f} s CPU")
    alone = statistics.median(float(h[1]) for h in hashes if h[0] == s)
    print(f"  ratio signed/unsigned: time {on[0]/off[0]:.2f}, CPU {on[1]/off[1]:.2f} (goal: at most 1.05);"
          f" reading and hashing the same files alone (page cache): {alone:.2f} s CPU,"
          f" {(off[1] + alone)/off[1]:.2f}x the unsigned CPU")
PY
