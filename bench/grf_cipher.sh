#!/usr/bin/env bash
# The GRF cipher against OpenSSL's ChaCha20:
#
#   bash bench/grf_cipher.sh
#
# keystream throughput on a 1 MiB buffer: the GRF cipher and libsodium's ChaCha20
# (driver), against `openssl speed -evp chacha20` at the same buffer size, run here.
# Target: the GRF cipher at least 0.5 of OpenSSL. bench/grf_patch.sh times updates of
# enciphered archives.
set -euo pipefail
cd "$(dirname "$0")/.."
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
