#!/usr/bin/env bash
# The GRF cipher against OpenSSL's ChaCha20, and the memory of an enciphered update.
#
#   bash bench/grf_cipher.sh [ARCHIVE_MIB]      (default 1024)
#
# 1. Keystream throughput on a 1 MiB buffer: the GRF cipher and libsodium's ChaCha20
#    (driver), against `openssl speed -evp chacha20` at the same buffer size, run here.
#    Target: the GRF cipher at least 0.5 of OpenSSL.
# 2. An update of an enciphered archive of ARCHIVE_MIB MiB (decipher into the work copy,
#    grow it by 1 MiB, encipher, sync, rename), its time against `cp` of the archive plus
#    `sync`, and the peak resident memory next to the archive's size.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
buffer=$((1 << 20))

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target grf_cipher_bench >/dev/null
driver=build/bin/grf_cipher_bench

read -r ours sodium < <("$driver" keystream "$buffer" 3)
openssl=$(openssl speed -evp chacha20 -bytes "$buffer" -seconds 3 2>/dev/null |
  awk '/^ChaCha20/ { sub(/k$/, "", $2); print $2 * 1000 }')
awk -v o="$ours" -v s="$sodium" -v b="$openssl" 'BEGIN {
  printf "keystream, 1 MiB buffer: GRF cipher %.2f GB/s, libsodium %.2f GB/s, OpenSSL %.2f GB/s\n", o / 1e9, s / 1e9, b / 1e9
  printf "  GRF cipher / OpenSSL = %.2f (target >= 0.5); libsodium / OpenSSL = %.2f\n", o / b, s / b
}'

work=$(mktemp -d "${TMPDIR:-/tmp}/grf-cipher-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
{ printf 'Master of Magic'; head -c $((mib * 1024 * 1024 - 15)) /dev/urandom; } >"$work/plain"
"$driver" encipher "$work/plain" "$work/data.grf"
rm "$work/plain"
sync

start=$(date +%s.%N)
cp "$work/data.grf" "$work/copy.grf" && sync
end=$(date +%s.%N)
rm "$work/copy.grf"
read -r seconds peak_kib < <("$driver" update "$work/data.grf")
awk -v s="$seconds" -v c0="$start" -v c1="$end" -v m="$mib" -v k="$peak_kib" 'BEGIN {
  c = c1 - c0
  printf "enciphered update of a %d MiB archive: %.2f s, cp + sync %.2f s, ratio %.2f\n", m, s, c, s / c
  printf "  (the update writes the archive twice: the work copy and the new image)\n"
  printf "  peak resident memory %.1f MiB for a %d MiB archive\n", k / 1024, m
}'
