#!/usr/bin/env bash
# Checks that the README's copy of packaging/nginx/kavrenor.conf is the file, and runs
# the README's operator walk-through (its block fenced as
# "```sh operator-walkthrough") as written, as a script, with the tools of a build on
# PATH and the patch server of packaging/nginx/ on a free port of 127.0.0.1 serving
# its www/ folder: the walk-through makes a signed service from an empty folder and
# updates a player's client twice with `ormlyn-tool update`. Then checks that the
# client holds the last version, that its updates read the signed list, and that
# the server answers as the launcher needs (types, charset, caching, ranges).
# Usage: check-readme-walkthrough.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
bin=$build/bin
scratch=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
failed() {
  echo "FAILED: $*"
  exit 1
}

awk '/^```sh operator-walkthrough$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  README.md >"$scratch/walkthrough.sh"
[ -s "$scratch/walkthrough.sh" ] || failed "README.md has no block fenced as \`\`\`sh operator-walkthrough"
# The server block the README shows whole is the file.
awk '/^```nginx packaging\/nginx\/kavrenor.conf$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  README.md | cmp -s - packaging/nginx/kavrenor.conf ||
  failed "README.md's copy of packaging/nginx/kavrenor.conf differs from the file"

# What an operator starts from: the released client and the archives of two versions.
work=$scratch/work
mkdir -p "$work/v1.0/data" "$work/v1.1/data" "$work/v1.2/data" "$work/client-1.0" \
  "$work/client-1.1" "$work/client-1.2"
printf 'one' >"$work/v1.0/data/a.txt"
printf 'bee' >"$work/v1.0/data/b.txt"
cp -r "$work/v1.0/." "$work/v1.1/"
printf 'one, changed' >"$work/v1.1/data/a.txt"
printf 'sea' >"$work/v1.1/data/c.txt"
cp -r "$work/v1.1/." "$work/v1.2/"
rm "$work/v1.2/data/b.txt"
head -c 100000 /dev/urandom >"$work/v1.2/data/d.bin"
for version in 1.0 1.1 1.2; do
  "$bin/kolvex" grf pack "$work/v$version" "$work/client-$version/data.grf"
done
printf '#!/bin/sh\n' >"$work/client-1.0/Kavrenor.exe"
chmod +x "$work/client-1.0/Kavrenor.exe"
printf 'read me\n' >"$work/client-1.0/readme.txt"

# The patch server, on the folder the walk-through publishes.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
server=$scratch/nginx
mkdir -p "$work/service/www"
for _ in 1 2 3 4 5; do
  port=$(free_port)
  bash packaging/nginx/local-server.sh "$server" "127.0.0.1:$port" "$work/service/www"
  "$nginx" -p "$server" -c "$server/nginx.conf" -e "$server/logs/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    if curl -sS -o /dev/null "http://127.0.0.1:$port/"; then break 2; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[ -n "$nginx_pid" ] || failed "nginx did not start; see $server/logs/error.log"
site=http://127.0.0.1:$port

echo "running the README's operator walk-through against $site"
(cd "$work" && PATH=$bin:$PATH KAVRENOR_SITE=$site bash -euo pipefail "$scratch/walkthrough.sh") ||
  failed "the walk-through stopped (status $?)"

# The player's client holds the last version, entry for entry.
player=$work/player
names() { "$bin/kolvex" grf list --json "$1" | python3 -c '
import json, sys
for e in json.load(sys.stdin)["entries"]: print(e["name"], e["size"])'; }
[ "$(names "$player/data.grf")" = "$(names "$work/client-1.2/data.grf")" ] ||
  failed "the client's data.grf lists $(names "$player/data.grf" | tr '\n' ' ') instead of version 1.2's"
for name in 'data\a.txt' 'data\c.txt' 'data\d.bin'; do
  cmp -s <("$bin/kolvex" grf cat "$player/data.grf" "$name") \
    <("$bin/kolvex" grf cat "$work/client-1.2/data.grf" "$name") ||
    failed "the client's $name is not version 1.2's"
done
# With keys, the launcher reads the signed list, never the plain one.
log=$server/logs/access.log
grep -q '"GET /patch/patch.txt.signed HTTP' "$log" || failed "no update fetched patch.txt.signed"
! grep -q '"GET /patch/patch.txt HTTP' "$log" || failed "an update with keys fetched patch.txt"
[ "$(grep -c '"GET /patch/2026-12-21.thor HTTP' "$log")" -ge 1 ] || failed "the second patch was not fetched"

# The server block: what the launcher and its page need from each file.
cp demo/page/launcher.css demo/page/launcher.js demo/page/index.html "$work/service/www/"
printf 'manifest\n' >"$work/service/www/client.manifest"
header() { # PATH NAME: the response header's value
  curl -sS -o /dev/null -D - "$site/$1" | tr -d '\r' | sed -n "s/^$2: //Ip"
}
expect_header() { # PATH NAME VALUE
  local got
  got=$(header "$1" "$2")
  [ "$got" = "$3" ] || failed "$1: $2 is '$got', not '$3'"
}
expect_header launcher.css Content-Type 'text/css; charset=utf-8'
expect_header launcher.js Content-Type 'text/javascript; charset=utf-8'
expect_header index.html Content-Type 'text/html; charset=utf-8'
for list in patch/patch.txt patch/patch.txt.signed client.manifest; do
  expect_header "$list" Content-Type 'text/plain; charset=utf-8'
  expect_header "$list" Cache-Control 'no-cache'
done
expect_header patch/2026-12-21.thor Content-Type 'application/octet-stream'
expect_header patch/2026-12-21.thor Cache-Control 'public, max-age=31536000, immutable'
expect_header client.tar.gz Content-Type 'application/gzip'
[ "$(curl -sS -o /dev/null -w '%{http_code}' -r 10- "$site/patch/2026-12-21.thor")" = 206 ] ||
  failed "a range of a patch is not answered with 206"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "$site/patch/")" = 403 ] ||
  failed "the patch folder is listed"
echo "the README's operator walk-through ran; the client holds version 1.2; the server answers as the launcher needs"
