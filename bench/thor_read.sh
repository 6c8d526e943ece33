#!/usr/bin/env bash
# Builds a multiple-files THOR of N small files (default 100000, with an integrity
# list), then times opening it and reading every entry against inflating the same
# streams with zlib alone (and libdeflate alone) in the same run.
#
# Usage: bench/thor_read.sh [ENTRIES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-100000}
rounds=${2:-5}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bench_thor_read >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build/bin/bench_thor_read --make "$work/bench.thor" "$entries"
build/bin/bench_thor_read "$work/bench.thor" "$rounds"
