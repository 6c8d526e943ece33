#!/usr/bin/env bash
# The operators' tools on a large archive, against baselines measured in the same run:
#
#   bash bench/operator_tools.sh [ARCHIVE_MIB [ENTRIES [PERCENT]]]   (defaults 1024 100000 1)
#
# - `kolvex thor diff` of two versions of an archive that differ in PERCENT % of their
#   entries, against `cat` of both archives to /dev/null: the diff reads both once and
#   inflates only what differs (goal: at most 2x), with its peak resident memory;
# - `kolvex grf check` of an archive, as an inflate rate against libdeflate inflating the
#   same streams from memory on one core (goal: at least 1.5x, so both cores work).
# The archives are in the page cache, as for `cat`; every time is the best of three, as
# the machine may be shared.
set -euo pipefail
cd "$(dirname "$0")/.."
archive_mib=${1:-1024}
entries=${2:-100000}
percent=${3:-1}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target operator_tools_bench kolvex_tool >/dev/null
driver=build/bin/operator_tools_bench
kolvex=build/bin/kolvex

work=$(mktemp -d "${TMPDIR:-/var/tmp}/operator-tools-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$driver" make "$work/old.grf" "$work/new.grf" "$archive_mib" "$entries" "$percent"
cat "$work/old.grf" "$work/new.grf" >/dev/null

source bench/timing.sh
min_of() { printf '%s\n' "$@" | sort -g | head -n 1; }
cat_both() { cat "$work/old.grf" "$work/new.grf" >/dev/null; }

cat_time=$(best_of cat_both)
diff_time=$(best_of "$kolvex" thor diff "$work/old.grf" "$work/new.grf" "$work/patch.thor")
peak_kib=$(/usr/bin/time -f "%M" "$kolvex" thor diff "$work/old.grf" "$work/new.grf" \
  "$work/patch.thor" 2>&1 >/dev/null | tail -n 1)
inflate_time=$(min_of "$("$driver" inflate "$work/new.grf")" "$("$driver" inflate "$work/new.grf")" \
  "$("$driver" inflate "$work/new.grf")")
check_time=$(best_of "$kolvex" grf check "$work/new.grf")

archive_bytes=$(stat -c %s "$work/new.grf")
patch_bytes=$(stat -c %s "$work/patch.thor")
awk -v c="$cat_time" -v d="$diff_time" -v k="$peak_kib" -v i="$inflate_time" -v g="$check_time" \
  -v ab="$archive_bytes" -v pb="$patch_bytes" -v n="$entries" -v p="$percent" 'BEGIN {
  printf "archives of %.0f MiB, %d entries, %g %% of them changed; patch %.1f MiB\n", ab / 1048576, n, p, pb / 1048576
  printf "thor diff: %.3f s = %.2f x cat of both archives (%.3f s; goal at most 2); peak resident memory %.1f MiB\n", d, d / c, c, k / 1024
  printf "grf check: %.3f s = %.2f x the inflate rate of one core of libdeflate from memory (%.3f s; goal at least 1.5)\n", g, i / g, i
}'
