#!/usr/bin/env bash
# Installs a build twice into a scratch folder, as a package does (DESTDIR, prefix /usr)
# and as a player does (--prefix ~/.local), and checks each tree as a desktop reads
# it: the desktop entry passes desktop-file-validate and starts the installed program
# by its full path, the AppStream metainfo passes appstreamcli and names the licence,
# as the machine-readable copyright file does, the icon is in the hicolor theme at
# each size, and the program finds its resources beside its folder.
# Usage: check-installed-tree.sh BUILD_DIR (the launcher built in it)
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
id=org.kavrenor.launcher
failures=0
failed() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

check_tree() { # TOP PREFIX: the tree installed for PREFIX, found at TOP
  local top=$1 prefix=$2
  echo "checking the tree for prefix $prefix"
  local desktop=$top/share/applications/$id.desktop
  local metainfo=$top/share/metainfo/$id.metainfo.xml
  desktop-file-validate "$desktop" || failed "desktop-file-validate $desktop"
  grep -qxF "Exec=\"$prefix/bin/kavrenor\"" "$desktop" ||
    failed "$desktop does not start $prefix/bin/kavrenor: $(grep '^Exec=' "$desktop")"
  grep -qxF "Categories=Game;" "$desktop" || failed "$desktop is not in the Game category"
  appstreamcli validate --no-net "$metainfo" || failed "appstreamcli validate $metainfo"
  [ -x "$top/lib/kavrenor/bin/Kavrenor" ] || failed "no program at lib/kavrenor/bin/Kavrenor"
  [ "$(readlink -f "$top/bin/kavrenor")" = "$(readlink -f "$top/lib/kavrenor/bin/Kavrenor")" ] ||
    failed "bin/kavrenor does not lead to the program"
  [ -x "$top/lib/kavrenor/Resources/bootstrap.sh" ] ||
    failed "no executable bootstrap.sh in lib/kavrenor/Resources"
  [ -f "$top/share/icons/hicolor/scalable/apps/$id.svg" ] || failed "no scalable icon"
  local copyright=$top/share/doc/kavrenor/copyright
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$copyright" || failed "no machine-readable copyright file at $copyright"
  grep -qx 'License: Expat' "$copyright" || failed "$copyright does not name the MIT (Expat) licence"
  grep -qxF '  <project_license>MIT</project_license>' "$metainfo" ||
    failed "$metainfo names no MIT project licence"
  local size
  for size in 48 64 128 256; do
    local icon=$top/share/icons/hicolor/${size}x$size/apps/$id.png
    [ "$(identify -format %wx%h "$icon" 2>/dev/null)" = "${size}x$size" ] ||
      failed "no ${size}x$size icon at $icon"
  done
}

DESTDIR=$scratch/package cmake --install "$build" --prefix /usr >/dev/null
check_tree "$scratch/package/usr" /usr
# The whole tree as a software centre reads it: the metainfo's desktop entry and icon.
appstreamcli validate-tree --no-net "$scratch/package" || failed "appstreamcli validate-tree"
# The operators' tools, the other component, beside the launcher.
for program in kolvex ormlyn-tool; do
  "$scratch/package/usr/bin/$program" --version >/dev/null || failed "no runnable bin/$program"
done

cmake --install "$build" --prefix "$scratch/home/.local" >/dev/null
check_tree "$scratch/home/.local" "$scratch/home/.local"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "both installed trees hold"
