#!/usr/bin/env bash
# A whole `ormlyn-tool update` against a loopback patch server: its download phase (from
# the first "patchingStatusDownloading(0, N, 0)" to "patchingStatusInstalling(0, N)")
# against `curl --parallel --parallel-max 32` fetching the same files from the same
# server in the same run. Prints the medians of wall time, CPU time (user + system), the
# whole machine's busy CPU time over the same span (the server's included: it counts the
# kernel's write-back wherever it runs) and peak resident memory of both, and the ratios
# ormlyn/curl (lower is better, 1.0 is parity). The patches are random bytes, so the
# update stops at the first installation after its downloads: the installation is not
# part of the measurement. The tool syncs every file to storage as an update must; so
# does the baseline, with a sync of each file after curl (their time and CPU on curl's
# side).
#
#   bash bench/update.sh [BUILD_DIR]     (default: build; needs ormlyn-tool)
# ROUNDS (default 5) sets the runs per client and set. Files go to $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-5}
cmake --build "$build" --target ormlyn_tool bench_download_server >/dev/null

source bench/loopback_sets.sh
source bench/bench_client.sh

# Runs one client, prints "WALL CPU PEAK_KIB MACHINE_CPU". For the tool, the times
# cover the download phase only, read from /proc when its page calls mark the phase's
# ends.
measure() {  # command...
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
ticks = os.sysconf("SC_CLK_TCK")
def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks
def machine():
    fields = open("/proc/stat").readline().split()
    return sum(int(fields[i]) for i in (1, 2, 3, 6, 7)) / ticks
start, machine_start = time.monotonic(), machine()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
phase = None
for line in child.stdout:
    if line.startswith("patchingStatusDownloading(0,") and phase is None:
        phase = (time.monotonic(), cpu(child.pid), machine())
    elif line.startswith("patchingStatusInstalling(0,") and phase:
        phase = (time.monotonic() - phase[0], cpu(child.pid) - phase[1], machine() - phase[2])
_, status, usage = os.wait4(child.pid, 0)
if phase is None:
    wall, seconds, busy = (time.monotonic() - start, usage.ru_utime + usage.ru_stime,
                           machine() - machine_start)
else:
    wall, seconds, busy = phase
print(f"{wall:.3f} {seconds:.3f} {usage.ru_maxrss} {busy:.3f}")
PY
}

for set in large small; do
  coproc SERVER { exec "$build/bin/bench_download_server" "$work/$set/files"; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  base="http://127.0.0.1:$port/"
  seal_bench_client "$build" "$base" "$work/$set/client"
  write_curl_config "$set" "$base"
  for round in $(seq 1 "$rounds"); do
    mkdir -p "$work/$set/out"
    echo "curl $set $(measure "$work/curl_then_sync" "$work/$set")" >>"$work/results"
    rm -rf "$work/$set/out"
    echo "ormlyn $set $(measure "$build/bin/ormlyn-tool" update "$work/$set/client")" >>"$work/results"
  done
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done

summarize "ormlyn-tool update (download phase)"
