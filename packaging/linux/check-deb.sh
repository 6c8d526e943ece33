#!/usr/bin/env bash
# Makes the .deb of a build with CPack, checks its dependencies (dpkg-shlibdeps' and
# the programs the launcher runs), unpacks it into a scratch root with dpkg -x and runs
# the README's demo on the launcher installed there, started through its bin/kavrenor
# link: it installs the client on first run, shows the demo's page, updates and plays.
# Usage: check-deb.sh BUILD_DIR (the launcher and the tools built in it). The demo's
# settings (DEMO_PATCH_MIB and the others) pass through.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAILED: cpack could not make the package"
  exit 1
fi
deb=$(find "$scratch/out" -maxdepth 1 -name 'kavrenor_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAILED: no kavrenor_*.deb in $scratch/out"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $(basename "$deb"); Depends: $depends"
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 curl xdg-utils; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || { echo "FAILED: Depends lacks $needed"; exit 1; }
done

dpkg -x "$deb" "$scratch/root"
grep -qxF 'Exec="/usr/bin/kavrenor"' "$scratch/root/usr/share/applications/org.kavrenor.launcher.desktop" ||
  { echo "FAILED: the desktop entry does not start /usr/bin/kavrenor"; exit 1; }
DEMO_BUILD_DIR=$build DEMO_LAUNCHER=$scratch/root/usr/bin/kavrenor DEMO_HEADLESS=1 \
  bash scripts/demo
