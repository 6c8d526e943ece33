#!/usr/bin/env bash
# The installation phase of `ormlyn-tool update` (from "patchingStatusInstalling(0, N)"
# to "patchingStatusInstalling(N, N)", and on to the end of the run) for 2,000 patches of one small entry each, against the same
# update published as one patch holding the same 2,000 entries, into the same archive
# (10,000 files of 3 KB), from a loopback patch server. Prints the medians and the
# ratios many/one (goal: at most 1.5), in place and by rebuild. The second phase
# removes one downloaded file per patch (and its validator); on a file system mounted
# with online discard, freeing the blocks of thousands of files costs far more than
# installing them. Each run starts from a
# fresh copy of the archive, without cache or downloaded files; the two are
# interleaved, so a busy machine weighs on both alike.
#
#   bash bench/install_many.sh [BUILD_DIR]     (default: build; needs ormlyn-tool)
# ROUNDS (default 5) sets the runs per side and mode; PATCHES (2000) and ENTRY_BYTES
# (3000) the update. Files go to $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-5}
patches=${PATCHES:-2000}
entry_bytes=${ENTRY_BYTES:-3000}
cmake --build "$build" --target ormlyn_tool bench_download_server install_many_bench >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source bench/bench_client.sh

"$build/bin/install_many_bench" "$work" 10000 "$patches" "$entry_bytes"

# Prints the seconds from the first installation report to the last one (every patch
# installed and recorded in the cache), then to the end of the run (their downloaded
# files removed too).
measure() {  # command...
  python3 - "$@" <<'PY'
import subprocess, sys, time
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
start = installed = None
for line in child.stdout:
    if line.startswith("patchingStatusInstalling("):
        done, total = (int(n) for n in line[len("patchingStatusInstalling("):-2].split(","))
        if done == 0 and start is None:
            start = time.monotonic()
        if done == total and start is not None:
            installed = time.monotonic()
child.wait()
if child.returncode != 0 or start is None or installed is None:
    sys.exit(f"the update failed (exit status {child.returncode})")
print(f"{installed - start:.4f} {time.monotonic() - start:.4f}")
PY
}

: >"$work/results"
for set in many one; do
  coproc SERVER { exec "$build/bin/bench_download_server" "$work/$set"; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  for mode in in_place rebuild; do
    client="$work/client-$set-$mode"
    seal_bench_client "$build" "http://127.0.0.1:$port/" "$client"
    if [ "$mode" = rebuild ]; then
      sed -i 's/in_place: true/in_place: false/' "$client.yaml"
      "$build/bin/ormlyn-tool" config seal "$client.yaml" "$client/ormlyn.cfg"
    fi
  done
  # Kept running for the rounds below: each set has its own server.
  eval "server_$set=$server_pid"
  server_pid=
done
server_pid="$server_many $server_one"

for round in $(seq 1 "$rounds"); do
  for mode in in_place rebuild; do
    for set in many one; do
      client="$work/client-$set-$mode"
      rm -rf "$client/ormlyn.downloads" "$client/ormlyn.dat"
      cp "$work/data.grf" "$client/data.grf"
      sync
      echo "$set $mode $(measure "$build/bin/ormlyn-tool" update "$client")" >>"$work/results"
    done
  done
done

python3 - "$work/results" "$patches" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(s, mode, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == s and r[1] == mode)
for mode, label in (("in_place", "in place"), ("rebuild", "rebuild")):
    for column, phase in ((2, "installed and recorded"), (3, "downloaded files removed")):
        many, one = median("many", mode, column), median("one", mode, column)
        print(f"{label}, {phase}: {sys.argv[2]} patches {many:.3f} s, one patch {one:.3f} s;"
              f" ratio many/one {many / one:.2f}")
PY
