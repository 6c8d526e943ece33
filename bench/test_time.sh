#!/usr/bin/env bash
# How long the test command's work takes: a fresh configure and build of each tree it
# builds (the sanitizer tree and the plain tree, configured and ordered as
# scripts/test does), each tree's test run, and an incremental rebuild of the plain
# tree after one engine file is touched. Each figure is printed with the machine's
# load average before and after it, so runs on a busy and a quiet machine can be told
# apart.
#
#   bash bench/test_time.sh [WORK_DIR]     (default: a new folder under $TMPDIR)
# The trees are built in WORK_DIR from this checkout, without a compiler cache.
# SKIP_TESTS=1 times the builds alone.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
export CCACHE_DISABLE=1

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs a command, then prints its label, wall time, the processor time it and its
# children used (which a busy machine changes little), and the load before and after.
timed() { # LABEL COMMAND...
  local label=$1 before log
  shift
  before=$(load)
  log="$work/$(echo "$label" | tr ' /+' '___').log"
  /usr/bin/time -o "$log.time" -f '%e %U %S' "$@" >"$log" 2>&1
  read -r wall user system <"$log.time"
  printf '%-38s %7.1f s   CPU %7.1f s   load %s -> %s\n' "$label" "$wall" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$before" "$(load)"
}

echo "$(nproc) cores; trees in $work"
timed "configure both trees" bash -c "cmake -S . -B '$work/build' -G Ninja && \
  cmake -S . -B '$work/build-sanitize' -G Ninja -DORMLYN_SANITIZE=ON -DORMLYN_COCOA_ON_GNUSTEP=OFF \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19"
timed "sanitizer tree: build" cmake --build "$work/build-sanitize"
if [ "${SKIP_TESTS:-0}" != 1 ]; then
  # As the test command does: the plain tree builds at the lowest priority beside the
  # sanitizer tests; the step ends when both have.
  timed "sanitizer tests + plain build beside" bash -c "
    nice -n 19 cmake --build '$work/build' >'$work/plain_build.log' 2>&1 & build=\$!
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir '$work/build-sanitize' --output-on-failure --parallel 4 && wait \$build"
  timed "plain tree: tests" ctest --test-dir "$work/build" --output-on-failure --parallel 4
else
  timed "plain tree: build" cmake --build "$work/build"
fi
touch ormlyn/src/patcher/download.cpp
timed "plain tree: rebuild after one file" cmake --build "$work/build"
echo "logs in $work"
