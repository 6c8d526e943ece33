#!/usr/bin/env bash
# An update with nothing to fetch: `ormlyn-tool update` of a client that has already
# applied every patch of a 20-entry list, from start to exit, against `curl` fetching
# the same list from the same loopback server in the same run (the least any update
# must do). Prints the medians of both in milliseconds, the ratio ormlyn/curl, and a
# bare `ormlyn-tool --help` for the program's own start-up (goal: the update within
# 20 ms).
#
#   bash bench/noop_update.sh [BUILD_DIR]     (default: build)
# ROUNDS (default 40) sets the runs per program. Files go to $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-40}
cmake --build "$build" --target ormlyn_tool kolvex_tool bench_download_server >/dev/null
source bench/bench_client.sh

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Twenty small merge patches, each adding one file to data.grf.
mkdir -p "$work/files"
for i in $(seq 1 20); do
  mkdir -p "$work/content/$i/data"
  head -c 4096 /dev/urandom >"$work/content/$i/data/file$i.bin"
  "$build/bin/kolvex" thor pack --merge "$work/content/$i" "$work/files/p$i.thor"
  echo "$i p$i.thor" >>"$work/files/plist.txt"
done

coproc SERVER { exec "$build/bin/bench_download_server" "$work/files"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
base="http://127.0.0.1:$port/"
seal_bench_client "$build" "$base" "$work/client"
# The first update applies the twenty patches; every later one has nothing to fetch.
"$build/bin/ormlyn-tool" update "$work/client" | grep -qx 'patchingStatusReady()'

# Runs a command ROUNDS times, interleaved with the others by the caller; prints the
# wall time of one run in milliseconds.
measure() {  # command...
  python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.monotonic()
result = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
elapsed = time.monotonic() - start
if result.returncode != 0:
    sys.exit(f"{sys.argv[1]} failed with status {result.returncode}")
if sys.argv[2:3] == ["update"] and b"patchingStatusReady()" not in result.stdout:
    sys.exit("the update did not end ready")
print(f"{elapsed * 1000:.2f}")
PY
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

: >"$work/ormlyn.txt"
: >"$work/curl.txt"
: >"$work/help.txt"
for ((i = 0; i < rounds; i++)); do  # interleaved, so that drift hits all alike
  measure "$build/bin/ormlyn-tool" update "$work/client" >>"$work/ormlyn.txt"
  measure curl --silent --fail --output /dev/null "${base}plist.txt" >>"$work/curl.txt"
  measure "$build/bin/ormlyn-tool" --help >>"$work/help.txt"
done

ours=$(median <"$work/ormlyn.txt")
curl_time=$(median <"$work/curl.txt")
help_time=$(median <"$work/help.txt")
awk -v o="$ours" -v c="$curl_time" -v h="$help_time" 'BEGIN {
  printf "update with nothing to fetch: ormlyn-tool %.1f ms (goal <= 20), curl of the list %.1f ms, ratio %.2f\n", o, c, o / c
  printf "ormlyn-tool --help (start-up and exit alone): %.1f ms\n", h
}'
