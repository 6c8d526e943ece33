#!/usr/bin/env bash
# Opening a GRF archive of 200,000 entries and rebuilding its free-space list, as
# ratios to inflating its table alone. Builds the driver in build/ first; an archive
# path may be given, otherwise one is made once under the temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja > /dev/null
cmake --build build --target bench_grf_open > /dev/null
build/bin/bench_grf_open "$@"
