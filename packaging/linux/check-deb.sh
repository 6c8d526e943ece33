#!/usr/bin/env bash
# The .deb as a service makes it and a player installs it. A package without a client
# address is refused with a message naming the settings. Then the README's demo runs
# with DEMO_PACKAGE=1: it makes the package branded for its server by
# packaging/service.cmake's settings with CPack, unpacks it into a scratch root with
# dpkg -x and runs the launcher installed there with no client settings in its
# environment (started through its bin/kavrenor link): it installs the client on
# first run, shows the demo's page, updates and plays, and writes nothing under its
# own folders. Last, the package's dependencies (dpkg-shlibdeps' and the programs the
# launcher runs) and its desktop entry.
# Usage: check-deb.sh BUILD_DIR (the launcher and the tools built in it). The demo's
# settings (DEMO_PATCH_MIB and the others) pass through.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

printf 'set(ORMLYN_APP_NAME "Kavrenor" CACHE STRING "")\n' >"$scratch/no-address.cmake"
if bash packaging/linux/make-deb.sh "$build" "$scratch/no-address.cmake" "$scratch/refused" \
  >"$scratch/refused.log" 2>&1; then
  echo "FAILED: a package without a client address was made"
  exit 1
fi
grep -q "This package has no client address" "$scratch/refused.log" ||
  { cat "$scratch/refused.log"; echo "FAILED: no message about the missing client address"; exit 1; }
echo "a package without a client address is refused"

DEMO_BUILD_DIR=$build DEMO_PACKAGE=1 DEMO_HEADLESS=1 bash scripts/demo

deb=$(find "$build/demo/package" -maxdepth 1 -name 'kavrenor_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAILED: no kavrenor_*.deb in $build/demo/package"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $(basename "$deb"); Depends: $depends"
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 curl xdg-utils; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || { echo "FAILED: Depends lacks $needed"; exit 1; }
done
root=$build/demo/package/root
grep -qxF 'Exec="/usr/bin/kavrenor"' "$root/usr/share/applications/org.kavrenor.launcher.desktop" ||
  { echo "FAILED: the desktop entry does not start /usr/bin/kavrenor"; exit 1; }
for resource in client-url client.sha256; do
  [ -s "$root/usr/lib/kavrenor/Resources/$resource" ] ||
    { echo "FAILED: the package has no $resource"; exit 1; }
done
echo "the branded package holds"
