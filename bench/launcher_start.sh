#!/usr/bin/env bash
# Launcher start-up: time from process start to the page's first message received
# by the program, and the program's own peak resident memory, for `ormlyn` against
# a bare WebKitGTK window program (bench_bare_webview) loading the same page from the
# same loopback server in the same run. The page's first message is "exit", which
# ends both programs, so each run's wall time is start to first message plus the
# program's shutdown. Prints medians and the ratios ormlyn/bare (goal: time at most
# 1.1x). Needs a display: runs itself under xvfb-run when DISPLAY is unset.
#
#   bash bench/launcher_start.sh [BUILD_DIR]     (default: build)
# ROUNDS (default 7) sets the runs per program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-7}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1280x800x24 -noreset' \
    env GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 bash "$0" "$@"
fi
cmake --build "$build" --target ormlyn ormlyn_tool bench_bare_webview >/dev/null

work=$(mktemp -d)
trap 'kill "${server_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
cat >"$work/index.html" <<'HTML'
<!doctype html><html><head><title>Bench</title>
<script>window.external.invoke("exit");</script></head>
<body style="background:#1d6f42"><h1>Bench page</h1></body></html>
HTML
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$work" >"$work/server.log" 2>&1 &
server_pid=$!
until port=$(grep -o 'port [0-9]*' "$work/server.log" | cut -d' ' -f2) && [ -n "$port" ]; do
  sleep 0.05
done
page="http://127.0.0.1:$port/index.html"

mkdir -p "$work/client"
cat >"$work/config.yaml" <<YAML
window: {title: Bench, width: 800, height: 600, resizable: false, frameless: false}
play: {path: ./game, arguments: []}
setup: {path: ./setup, arguments: []}
web:
  index_url: '$page'
  patch_servers: [{name: none, plist_url: 'http://127.0.0.1:9/plist.txt', patch_url: 'http://127.0.0.1:9/'}]
client: {default_grf_name: data.grf}
patching: {in_place: true, check_integrity: false, create_grf: false}
YAML
"$build/bin/ormlyn-tool" config seal "$work/config.yaml" "$work/client/ormlyn.cfg"

# Runs one program to its end, prints "WALL PEAK_KIB".
measure() {  # command...
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
if status != 0:
    sys.exit(f"{sys.argv[1]} failed with status {status}")
print(f"{time.monotonic() - start:.3f} {usage.ru_maxrss}")
PY
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

: >"$work/ormlyn.txt"
: >"$work/bare.txt"
for ((i = 0; i < rounds; i++)); do  # interleaved, so that drift hits both alike
  measure "$build/bin/ormlyn" -w "$work/client" >>"$work/ormlyn.txt"
  measure "$build/bin/bench_bare_webview" "$page" >>"$work/bare.txt"
done

ormlyn_time=$(cut -d' ' -f1 "$work/ormlyn.txt" | median)
bare_time=$(cut -d' ' -f1 "$work/bare.txt" | median)
ormlyn_rss=$(cut -d' ' -f2 "$work/ormlyn.txt" | median)
bare_rss=$(cut -d' ' -f2 "$work/bare.txt" | median)
awk -v ot="$ormlyn_time" -v bt="$bare_time" -v om="$ormlyn_rss" -v bm="$bare_rss" 'BEGIN {
  printf "start to first message: ormlyn %.3fs, bare WebKitGTK %.3fs, ratio %.2f (goal <= 1.10)\n", ot, bt, ot / bt
  printf "peak RSS of the program: ormlyn %d KiB, bare WebKitGTK %d KiB, ratio %.2f\n", om, bm, om / bm
}'
