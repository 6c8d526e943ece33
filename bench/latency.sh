#!/usr/bin/env bash
# Downloads at a 100 ms round trip: the patcher's downloader against `curl --parallel
# --parallel-max 32` (then a sync of each file) fetching 2,000 x 64 KiB through a
# forwarder that holds every byte 50 ms each way (bench/delaying_proxy.py; this
# kernel has no netem). Every connection pays the round trip, so what counts is how
# many the client waits for: a request per patch before its download, connections
# opened where an open one would serve. Runs in a network namespace of its own, with
# only its loopback. Prints the medians of wall time and the ratio ours/curl (goal: at
# most 1.0).
#
#   bash bench/latency.sh [BUILD_DIR]     (default: build; needs bench_download*)
# ROUNDS (default 3) sets the runs per client; DELAY_MS (default 50) the one-way delay.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -z "${LATENCY_NAMESPACE:-}" ]; then
  cmake --build "$build" --target bench_download bench_download_server >/dev/null
  exec env LATENCY_NAMESPACE=1 unshare -rn bash "$0" "$@"
fi
ip link set lo up
rounds=${ROUNDS:-3}
delay=${DELAY_MS:-50}

source bench/loopback_sets.sh

proxy_pid=
trap 'kill $proxy_pid 2>/dev/null || true; cleanup' EXIT
coproc SERVER { exec "$build/bin/bench_download_server" "$work/small/files"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
python3 bench/delaying_proxy.py "$port" "$delay" >"$work/proxy_port" &
proxy_pid=$!
until [ -s "$work/proxy_port" ]; do sleep 0.1; done
read -r proxy_port <"$work/proxy_port"
base="http://127.0.0.1:$proxy_port/"
write_curl_config small "$base"

: >"$work/results"
for round in $(seq 1 "$rounds"); do
  mkdir -p "$work/small/out"
  start=$(date +%s.%N)
  "$work/curl_then_sync" "$work/small"
  echo "curl $(awk "BEGIN { print $(date +%s.%N) - $start }")" >>"$work/results"
  rm -rf "$work/small/out"
  "$build/bin/bench_download" "$base" "$work/small/list" >"$work/stdout"
  read -r _ wall _ <<<"$(grep '^phase ' "$work/stdout")"
  echo "ormlyn $wall" >>"$work/results"
done

python3 - "$work/results" "$delay" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
median = {c: statistics.median(float(r[1]) for r in rows if r[0] == c) for c in ("curl", "ormlyn")}
print(f"2,000 x 64 KiB at a {2 * int(sys.argv[2])} ms round trip: curl {median['curl']:.2f} s,"
      f" ormlyn {median['ormlyn']:.2f} s")
print(f"  ratio ormlyn/curl: time {median['ormlyn'] / median['curl']:.2f} (goal: at most 1.0)")
PY
