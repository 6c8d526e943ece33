# Sourced by the benchmarks that time single commands.

# The wall seconds a command takes, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# The fastest of three runs of a command.
best_of() {
  local best= t
  for _ in 1 2 3; do
    t=$(seconds "$@")
    best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}
