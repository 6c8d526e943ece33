#!/bin/sh
# Installs the Kavrenor client for the launcher bundle that ships this script, and on
# later starts only checks that it is there.
#
# The launcher runs it as `/bin/sh bootstrap.sh` with
#   KAVRENOR_APP_RES       the bundle's Resources folder
#   KAVRENOR_DATA          the per-user data directory; the client goes to "$KAVRENOR_DATA/client"
#   KAVRENOR_SETUP_STATUS  the file the launcher polls for progress
# The client archive's address is $KAVRENOR_CLIENT_URL, else the first line of
# "$KAVRENOR_APP_RES/client-url"; its SHA-256 is $KAVRENOR_CLIENT_SHA256, else the first
# word of "$KAVRENOR_APP_RES/client.sha256". The archive is a gzip-compressed tar whose
# top level holds the client's files (Kavrenor.exe, Kavrenor.cfg, ...). The client holds
# the programs the launcher starts, so an archive that does not match its checksum is
# never unpacked, and neither is one without a checksum. A service's package ships both
# files (packaging/service.cmake); the variables are for development.
#
# A killed run leaves no half client behind: the download goes to a .part file that
# the next run resumes with a range request, and the archive is unpacked into a folder
# beside the client that is renamed into place only once it is complete. Exit status
# 0 lets the launcher go on; on a failure the last status is "error <what failed>",
# which the launcher shows in an error box.
set -eu

data=${KAVRENOR_DATA:?KAVRENOR_DATA is not set}
client="$data/client"
marker="$client/Kavrenor.exe"
logs="$data/logs"
status_file=${KAVRENOR_SETUP_STATUS:-"$logs/setup.status"}
archive="$data/client.tar.gz.part"
unpacked="$data/client.unpacking"

mkdir -p "$logs"
log="$logs/bootstrap.log"

say() {
  printf '%s %s\n' "$(date -u '+%Y-%m-%dT%H:%M:%SZ')" "$*" >>"$log"
}

# The launcher may read the status at any moment: a whole line replaces the old one.
report() {
  printf '%s\n' "$*" >"$status_file.new" && mv -f "$status_file.new" "$status_file"
}

# The last status, "error <text>", is what the launcher shows the player.
fail() {
  say "error: $*"
  printf 'bootstrap.sh: %s\n' "$*" >&2
  report "error $*" || true
  exit 1
}

# Bytes in the regular files under a folder, from their sizes alone.
bytes_under() {
  find "$1" -type f -exec ls -ln {} + 2>/dev/null | awk '{ total += $5 } END { printf "%.0f\n", total }'
}

size_of() {
  if [ -f "$1" ]; then wc -c <"$1" | tr -d ' '; else echo 0; fi
}

if [ -f "$marker" ]; then
  say "client present in $client"
  exit 0
fi

url=${KAVRENOR_CLIENT_URL:-}
if [ -z "$url" ] && [ -n "${KAVRENOR_APP_RES:-}" ] && [ -f "$KAVRENOR_APP_RES/client-url" ]; then
  IFS= read -r url <"$KAVRENOR_APP_RES/client-url" || true
fi
[ -n "$url" ] || fail "this launcher was built without the client's address (its package sets it in ${KAVRENOR_APP_RES:-its Resources folder}/client-url; for development, set KAVRENOR_CLIENT_URL)"
checksum=${KAVRENOR_CLIENT_SHA256:-}
if [ -z "$checksum" ] && [ -n "${KAVRENOR_APP_RES:-}" ] && [ -f "$KAVRENOR_APP_RES/client.sha256" ]; then
  read -r checksum _ <"$KAVRENOR_APP_RES/client.sha256" || true
fi
[ -n "$checksum" ] || fail "no checksum for the client archive: set KAVRENOR_CLIENT_SHA256 or write it to \$KAVRENOR_APP_RES/client.sha256"

# sha256sum here, shasum on macOS.
sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum "$1" | cut -d ' ' -f 1
  else
    shasum -a 256 "$1" | cut -d ' ' -f 1
  fi
}

# Children still running when the launcher stops this script stop with it.
worker=
stop() {
  if [ -n "$worker" ]; then kill "$worker" 2>/dev/null || true; fi
  say "stopped"
  exit 143
}
trap stop TERM INT HUP

# Runs a command in the background and calls `$2` about once a second until it ends;
# returns the command's status. `sleep & wait` keeps the traps prompt.
run_watched() {
  "$@" &
  worker=$!
  while kill -0 "$worker" 2>/dev/null; do
    $progress
    sleep 1 &
    wait $! || true
  done
  set +e
  wait "$worker"
  code=$?
  set -e
  worker=
  return "$code"
}

report prepare
say "installing the client from $url"
total=$(curl -fsSIL --max-time 30 "$url" 2>>"$log" | tr -d '\r' |
  awk 'tolower($1) == "content-length:" { length_ = $2 } END { print length_ + 0 }') || total=0
[ -n "$total" ] || total=0

show_download() { report "download $(size_of "$archive") $total"; }
progress=show_download
show_download
if [ "$total" -eq 0 ] || [ "$(size_of "$archive")" -ne "$total" ]; then
  if ! run_watched curl -fsSL --retry 2 -C - -o "$archive" "$url" 2>>"$log"; then
    # A server that ignores ranges, or a stale partial file: start over once.
    say "resuming failed, downloading from the start"
    rm -f "$archive"
    run_watched curl -fsSL --retry 2 -o "$archive" "$url" 2>>"$log" || fail "cannot download $url"
  fi
fi
show_download
if [ "$(sha256_of "$archive")" != "$checksum" ]; then
  rm -f "$archive"
  fail "the downloaded archive does not match its checksum; it is fetched again next time"
fi

rm -rf "$unpacked"
mkdir -p "$unpacked"
show_extract() { report "extract $(bytes_under "$unpacked")"; }
progress=show_extract
show_extract
if ! run_watched tar -xzf "$archive" -C "$unpacked" 2>>"$log"; then
  rm -rf "$unpacked" "$archive"
  fail "the downloaded archive is damaged; it is fetched again next time"
fi
show_extract
if [ ! -f "$unpacked/Kavrenor.exe" ] || [ ! -f "$unpacked/Kavrenor.cfg" ]; then
  rm -rf "$unpacked" "$archive"
  fail "the archive lacks Kavrenor.exe or Kavrenor.cfg; it is fetched again next time"
fi

rm -rf "$client"
mv "$unpacked" "$client"
rm -f "$archive"
say "client installed in $client"
