#!/usr/bin/env bash
# Merging a patch into a GRF archive with `ormlyn-tool apply`, in place and by rebuild,
# against baselines measured in the same run:
#
#   bash bench/grf_patch.sh [ARCHIVE_MIB [PATCH_MIB]]      (defaults 1024 and 10)
#
# - in place against writing the patch's bytes (`dd` of the patch with fsync): the
#   update writes about the patch's bytes, a table and a header, and syncs twice;
# - rebuild against `cp` of the archive followed by `sync`: it writes the whole archive
#   anew and syncs it.
# Each run starts from a fresh copy of the archive with the caches warm, as for `cp`;
# every time is the best of three, as the machine may be shared. Before every timed run,
# ours and the baselines alike, 3 GiB of memory is touched and freed: a virtual machine
# that hands free memory back to its host (free page reporting) otherwise makes the first
# touch of fresh page cache cost up to 2 s per GiB, and which run pays it is chance.
# Then the same patch into the archive stored enciphered, both ways, and the tool's peak
# resident memory (GNU time) next to the archive's size. Updates that replace the archive
# are also compared with cp + sync + rm of the old copy, the same work.
set -euo pipefail
cd "$(dirname "$0")/.."
archive_mib=${1:-1024}
patch_mib=${2:-10}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target grf_patch_bench grf_cipher_bench ormlyn_tool >/dev/null
driver=build/bin/grf_patch_bench
cipher_driver=build/bin/grf_cipher_bench
tool=build/bin/ormlyn-tool

work=$(mktemp -d "${TMPDIR:-/var/tmp}/grf-patch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/client"
"$driver" "$work/pristine.grf" "$archive_mib" "$work/patch.thor" "$patch_mib"
sync

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
copy_and_sync() { cp "$1" "$2" && sync; }
fresh_archive() { cp "${1:-$work/pristine.grf}" "$work/client/data.grf" && sync; }
warm_memory() {
  dd if=/dev/zero of=/dev/shm/grf-patch-bench-warm bs=1M count=3072 status=none
  rm /dev/shm/grf-patch-bench-warm
}

# best_of PREPARE COMMAND...: the shortest of three timed runs, each after PREPARE.
best_of() {
  local prepare=$1 best="" t
  shift
  for _ in 1 2 3; do
    $prepare
    warm_memory
    t=$(seconds "$@")
    best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}
nothing() { :; }
# cp writes a new file beside the archive, as an update that replaces it does.
no_copy() { rm -f "$work/archive.copy" && sync; }

dd_time=$(best_of nothing dd if="$work/patch.thor" of="$work/patch.copy" bs=1M conv=fsync status=none)
rm "$work/patch.copy"
cp_time=$(best_of no_copy copy_and_sync "$work/pristine.grf" "$work/archive.copy")
# A rebuild also frees the old archive's blocks when the new one replaces it; on some
# file systems (synchronous discard) that costs a good part of writing it.
copy_aside() { cp "$work/pristine.grf" "$work/archive.copy" && sync; }
rm_time=$(best_of copy_aside rm "$work/archive.copy")
in_place_time=$(best_of fresh_archive "$tool" apply "$work/patch.thor" "$work/client")
rebuild_time=$(best_of fresh_archive "$tool" apply --rebuild "$work/patch.thor" "$work/client")

"$cipher_driver" encipher "$work/pristine.grf" "$work/enciphered.grf"
fresh_enciphered() { fresh_archive "$work/enciphered.grf"; }
enciphered_in_place_time=$(best_of fresh_enciphered "$tool" apply "$work/patch.thor" "$work/client")
enciphered_rebuild_time=$(best_of fresh_enciphered "$tool" apply --rebuild "$work/patch.thor" "$work/client")
fresh_enciphered
read -r _ peak_kib < <(/usr/bin/time -f "%e %M" \
  "$tool" apply "$work/patch.thor" "$work/client" 2>&1 >/dev/null | tail -n 1)

patch_bytes=$(stat -c %s "$work/patch.thor")
awk -v dd="$dd_time" -v cp="$cp_time" -v rm="$rm_time" -v ip="$in_place_time" \
  -v rb="$rebuild_time" -v eip="$enciphered_in_place_time" -v erb="$enciphered_rebuild_time" \
  -v k="$peak_kib" -v am="$archive_mib" -v pb="$patch_bytes" 'BEGIN {
  printf "archive %d MiB, patch %.1f MiB\n", am, pb / 1048576
  printf "baselines: dd of the patch + fsync %.3f s, cp of the archive + sync %.3f s, rm of a copy %.3f s\n", dd, cp, rm
  printf "in place: %.3f s = %.2f x dd of the patch, %.3f x cp of the archive\n", ip, ip / dd, ip / cp
  printf "rebuild:  %.3f s = %.2f x dd of the patch, %.3f x cp of the archive (%.3f x cp + rm)\n", rb, rb / dd, rb / cp, rb / (cp + rm)
  printf "enciphered, in place: %.3f s = %.3f x cp of the archive (%.3f x cp + rm)\n", eip, eip / cp, eip / (cp + rm)
  printf "enciphered, rebuild:  %.3f s = %.3f x cp of the archive (%.3f x cp + rm)\n", erb, erb / cp, erb / (cp + rm)
  printf "enciphered update: peak resident memory %.1f MiB for a %d MiB archive\n", k / 1024, am
}'
