#!/usr/bin/env bash
# Makes the .deb of a build branded by a service file (the settings of
# packaging/service.cmake) into OUT_DIR, then sets the build's own settings back, so
# that the build is as it was. The launcher must be built (`cmake --build BUILD_DIR
# --target ormlyn`); the settings touch only what is installed, so nothing is rebuilt.
# Usage: make-deb.sh BUILD_DIR SERVICE_FILE OUT_DIR; on a failure it prints CPack's
# output and exits 1.
set -euo pipefail
build=$(cd "$1" && pwd)
service=$2
out=$3
mkdir -p "$out"
settings=(ORMLYN_CLIENT_URL ORMLYN_CLIENT_SHA256 ORMLYN_APP_NAME ORMLYN_APP_ID ORMLYN_APP_ICON
  ORMLYN_DEVELOPMENT_PACKAGE)

# The build's values as its cache holds them (NAME:TYPE=VALUE), to set back.
restore=()
cleared=()
for name in "${settings[@]}"; do
  if line=$(grep -m 1 "^$name:" "$build/CMakeCache.txt"); then restore+=(-D "$line"); fi
  cleared+=(-U "$name")
done
set_back() { cmake "${cleared[@]}" "${restore[@]}" "$build" >"$out/restore.log" 2>&1; }
trap set_back EXIT

# Cleared first: a service file's settings do not replace values the cache holds.
if ! cmake "${cleared[@]}" -C "$service" "$build" >"$out/configure.log" 2>&1; then
  cat "$out/configure.log"
  echo "make-deb.sh: the build does not accept the settings of $service" >&2
  exit 1
fi
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "make-deb.sh: cpack could not make the package" >&2
  exit 1
fi
