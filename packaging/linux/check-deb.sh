#!/usr/bin/env bash
# The .debs as a service makes them and a player or an operator installs them. A
# package without a client address is refused with a message naming the settings. Then
# the README's demo runs with DEMO_PACKAGE=1: it makes the packages branded for its
# server by packaging/service.cmake's settings with CPack, unpacks the launcher's into a
# scratch root with dpkg -x and runs the launcher installed there with no client
# settings in its environment (started through its bin/kavrenor link): it installs the
# client on first run, shows the demo's page, updates and plays, and writes nothing
# under its own folders. Then the operators' tools package, ormlyn-tools: its
# dependencies (dpkg-shlibdeps', no desktop), installed with dpkg -i into a root of its
# own, its programs run from there. Last, the launcher package's dependencies
# (dpkg-shlibdeps' and the programs the launcher runs) and its desktop entry.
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

tools_deb=$(find "$build/demo/package" -maxdepth 1 -name 'ormlyn-tools_*.deb' | head -n 1)
[ -n "$tools_deb" ] || { echo "FAILED: no ormlyn-tools_*.deb in $build/demo/package"; exit 1; }
tools_depends=$(dpkg-deb -f "$tools_deb" Depends)
echo "package: $(basename "$tools_deb"); Depends: $tools_depends"
for needed in libc6 libcurl4 libsodium23; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$tools_depends" ||
    { echo "FAILED: the tools' Depends lacks $needed"; exit 1; }
done
! grep -qE 'gtk|webkit' <<<"$tools_depends" ||
  { echo "FAILED: the tools depend on the desktop: $tools_depends"; exit 1; }
# A root with an empty package database: dpkg installs there as on a machine, but the
# libraries the package depends on are this machine's, outside that database.
tools_root=$scratch/tools-root
mkdir -p "$tools_root/var/lib/dpkg/info" "$tools_root/var/lib/dpkg/updates"
touch "$tools_root/var/lib/dpkg/status" "$tools_root/var/lib/dpkg/available"
dpkg --root="$tools_root" --force-depends -i "$tools_deb" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; echo "FAILED: dpkg -i of $(basename "$tools_deb")"; exit 1; }
dpkg --root="$tools_root" -s ormlyn-tools | grep -qx 'Status: install ok installed' ||
  { echo "FAILED: dpkg does not list ormlyn-tools as installed"; exit 1; }
for program in kolvex ormlyn-tool; do
  "$tools_root/usr/bin/$program" --version | grep -qx "$program [0-9.]*" ||
    { echo "FAILED: $program --version"; exit 1; }
  grep -q "^\$ $program --help" "$tools_root/usr/share/doc/ormlyn-tools/$program.txt" ||
    { echo "FAILED: no help text of $program in share/doc/ormlyn-tools"; exit 1; }
  zcat "$tools_root/usr/share/man/man1/$program.1.gz" | grep -qx "\.TH ${program^^} 1 .*" ||
    { echo "FAILED: no manual page of $program"; exit 1; }
done
grep -qF '$ kolvex plist pubkey --help' "$tools_root/usr/share/doc/ormlyn-tools/kolvex.txt" ||
  { echo "FAILED: kolvex.txt lacks the subcommands' help"; exit 1; }
"$tools_root/usr/bin/kolvex" plist keygen "$scratch/signing.key" >"$scratch/signing.pub" 2>/dev/null
[ "$("$tools_root/usr/bin/kolvex" plist pubkey "$scratch/signing.key" | head -n 1)" = \
  "$(cat "$scratch/signing.pub")" ] || { echo "FAILED: the installed kolvex signs nothing"; exit 1; }
cat >"$scratch/service.yaml" <<'YAML'
window: {title: Kavrenor, width: 900, height: 560, resizable: false, frameless: false}
play: {path: ./Kavrenor.exe, arguments: []}
setup: {path: ./Kavrenor.exe, arguments: []}
web:
  index_url: https://patch.kavrenor.example/index.html
  patch_servers:
    - name: main
      plist_url: https://patch.kavrenor.example/patch/patch.txt
      patch_url: https://patch.kavrenor.example/patch/
client: {default_grf_name: data.grf}
patching: {in_place: true, check_integrity: true, create_grf: false}
YAML
"$tools_root/usr/bin/ormlyn-tool" config seal "$scratch/service.yaml" "$scratch/service.cfg"
"$tools_root/usr/bin/ormlyn-tool" config open "$scratch/service.cfg" | grep -q '"title": "Kavrenor"' ||
  { echo "FAILED: the installed ormlyn-tool does not open what it sealed"; exit 1; }
echo "the tools package installs with dpkg -i and its programs run"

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
