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

# $work/SET/curl.cfg: one url/output pair per file of the set, served at BASE and
# written to $work/SET/out.
write_curl_config() {  # set base
  : >"$work/$1/curl.cfg"
  while read -r name; do
    printf 'url = "%s%s"\noutput = "%s/out/%s"\n' "$2" "$name" "$work/$1" "$name" >>"$work/$1/curl.cfg"
  done <"$work/$1/list"
}

# The baseline: curl fetching the files of the set in FOLDER 32 at a time, then every
# downloaded file synced to storage, as an update must before it installs one. One
# process tree runs both, so the syncs' time and CPU count on curl's side.
cat >"$work/curl_then_sync" <<'SH'
#!/bin/sh
set -e
curl --silent --no-progress-meter --fail --parallel --parallel-max 32 --config "$1/curl.cfg"
sync -- "$1"/out/*
SH
chmod +x "$work/curl_then_sync"

# The machine's busy CPU seconds so far (all processors, kernel threads included).
machine_busy_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '/^cpu / { print ($2 + $3 + $4 + $7 + $8) / hz; exit }' /proc/stat
}

# Medians and ratios of the rows "CLIENT SET WALL CPU PEAK_KIB MACHINE_CPU" in
# $work/results, CLIENT being curl or ormlyn; OURS names ours in the report.
summarize() {  # ours
  python3 - "$work/results" "$1" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(client, s, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == client and r[1] == s)
columns = (("wall", 2), ("cpu", 3), ("rss", 4), ("machine", 5))
for s, label in (("large", "64 x 8 MiB"), ("small", "2,000 x 64 KiB")):
    c = {k: median("curl", s, i) for k, i in columns}
    o = {k: median("ormlyn", s, i) for k, i in columns}
    print(f"{label}: curl {c['wall']:.2f} s wall, {c['cpu']:.2f} s CPU, {c['machine']:.2f} s machine CPU,"
          f" {c['rss']/1024:.0f} MiB peak; {sys.argv[2]} {o['wall']:.2f} s wall, {o['cpu']:.2f} s CPU,"
          f" {o['machine']:.2f} s machine CPU, {o['rss']/1024:.0f} MiB peak")
    print(f"  ratio ormlyn/curl: time {o['wall']/c['wall']:.2f}, CPU {o['cpu']/c['cpu']:.2f},"
          f" machine CPU {o['machine']/c['machine']:.2f}")
PY
}
