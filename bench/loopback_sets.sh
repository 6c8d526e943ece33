# Sourced by the loopback download benchmarks: a scratch directory removed on exit
# (with the server whose pid is in $server_pid), and the two sets of random patch
# files they fetch.
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# $work/NAME/files/p1.thor ... and $work/NAME/list naming them; then
# $work/NAME/files/plist.txt, the same files as a patch list.
make_set() {  # name count size_kib
  mkdir -p "$work/$1/files"
  for i in $(seq 1 "$2"); do
    head -c "$(($3 * 1024))" /dev/urandom >"$work/$1/files/p$i.thor"
  done
  (cd "$work/$1/files" && ls) >"$work/$1/list"
  seq 1 "$2" | awk '{ print $1 " p" $1 ".thor" }' >"$work/$1/files/plist.txt"
}
make_set large 64 8192
make_set small 2000 64
