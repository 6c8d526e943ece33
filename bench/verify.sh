#!/usr/bin/env bash
# Checking a client against its client manifest, against `sha256sum` of the same files:
#
#   bash bench/verify.sh [ARCHIVE_MIB [ENTRIES]]   (defaults 240 50000)
#
# The client: two GRF archives of about ARCHIVE_MIB MiB in ENTRIES entries each, and 16
# loose files of 4 MiB (about 544 MiB with the defaults). `ormlyn-tool verify` reads
# every entry's stored bytes and every file once and hashes them on its worker threads;
# `sha256sum` reads and hashes the same files on one core (goal: at most 1.5x its time).
# The files are in the page cache for both; every time is the best of three, as the
# machine may be shared.
set -euo pipefail
cd "$(dirname "$0")/.."
archive_mib=${1:-240}
entries=${2:-50000}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target operator_tools_bench kolvex_tool ormlyn_tool >/dev/null
kolvex=build/bin/kolvex
tool=build/bin/ormlyn-tool

work=$(mktemp -d "${TMPDIR:-/var/tmp}/verify-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
client=$work/client
mkdir -p "$client/BGM"
# Two archives of varied text; the second differs from the first in 1 % of its entries.
build/bin/operator_tools_bench make "$client/data.grf" "$client/texture.grf" "$archive_mib" \
  "$entries" 1
for i in $(seq -w 1 16); do head -c $((4 << 20)) /dev/urandom >"$client/BGM/$i.mp3"; done
"$kolvex" manifest make "$client" "$work/client.manifest" --index 1 >/dev/null

files=()
while IFS= read -r -d '' file; do files+=("$file"); done < <(find "$client" -type f -print0)
cat "${files[@]}" >/dev/null

source bench/timing.sh

sha_time=$(best_of sha256sum "${files[@]}")
verify_time=$(best_of "$tool" verify "$client" --manifest "$work/client.manifest")
"$tool" verify "$client" --manifest "$work/client.manifest" | tail -n 1

client_bytes=$(du -sb "$client" | cut -f1)
awk -v s="$sha_time" -v v="$verify_time" -v b="$client_bytes" -v n="$entries" 'BEGIN {
  printf "client of %.0f MiB (2 archives of %d entries, 16 loose files)\n", b / 1048576, n
  printf "verify: %.3f s = %.2f x sha256sum of the same files (%.3f s; goal at most 1.5)\n", v, v / s, s
}'
