#!/usr/bin/env bash
# Generates the demo service with the project's own tools: a sample client (a GRF
# archive and loose files, packed as client.tar.gz with its sealed configuration and
# the stand-in game), a patch set with its patch list, the launcher page and an nginx
# configuration serving all of it on 127.0.0.1:PORT.
#
#   bash demo/make-service.sh BIN_DIR OUT_DIR PORT
#
# BIN_DIR holds `kolvex` and `ormlyn-tool`. Settings (environment):
#   DEMO_PATCH_MIB    size of the patch set in MiB (default 300)
#   DEMO_CLIENT_MIB   size of the client's archive in MiB (default 8)
#   DEMO_CLIENT_RATE  nginx's limit_rate for client.tar.gz (default 2m)
#   DEMO_AUTO=1       the page starts the update and the game by itself (demo=auto)
#
# OUT_DIR after a run:
#   content/   the generated content, patches and what the client holds once patched
#              (expected/grf, expected/loose); kept while the settings, this script
#              and kolvex stay the same, since random data compresses slowly
#   www/       the document root: index.html, launcher.css, launcher.js, patch/patch.txt,
#              patch/*.thor, client.tar.gz
#   client/    the client as packed into client.tar.gz; Kavrenor.yaml its configuration
#   play-arguments.json   the arguments the configuration gives the game
#   nginx/     nginx.conf with the patch server block of packaging/nginx/kavrenor.conf
#              and the demo's own locations (kavrenor.d/demo.conf), and the logs,
#              temporary files and pid of a server run from it
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BIN_DIR OUT_DIR PORT" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
port=$3
patch_mib=${DEMO_PATCH_MIB:-300}
client_mib=${DEMO_CLIENT_MIB:-8}
client_rate=${DEMO_CLIENT_RATE:-2m}
auto=${DEMO_AUTO:-0}
kolvex=$bin/kolvex
tool=$bin/ormlyn-tool
base=http://127.0.0.1:$port

for program in "$kolvex" "$tool"; do
  [ -x "$program" ] || { echo "$program: missing; build it first" >&2; exit 1; }
done
for number in "$patch_mib" "$client_mib" "$port"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "not a positive number: '$number'" >&2; exit 2; }
done
for page_file in index.html launcher.css launcher.js; do
  [ -f "$here/page/$page_file" ] || { echo "$here/page/$page_file: missing" >&2; exit 1; }
done

mib=$((1024 * 1024))

random_file() { # PATH BYTES
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom >"$1"
}

text_file() { # PATH LINE...
  mkdir -p "$(dirname "$1")"
  local path=$1
  shift
  printf '%s\n' "$@" >"$path"
}

# The client as released, the next version of its archive and loose files, and six
# music packs of growing size that make up most of the patch set: growing, so that
# with all downloads sharing the line they finish one after another and the page's
# progress moves in steps.
generate_content() { # DIR
  local dir=$1 piece=$((client_mib * mib / 8))
  local name
  for name in texture/effect/fx_01.bmp texture/effect/fx_02.bmp texture/effect/fx_03.bmp \
    sprite/npc/guard_01.spr sprite/npc/guard_02.spr sprite/npc/guard_03.spr \
    wav/ambient_01.wav wav/ambient_02.wav; do
    random_file "$dir/release/grf/data/$name" "$piece"
  done
  text_file "$dir/release/grf/data/luafiles/quests.lub" "quest = { id = 1, name = 'The Gate' }"
  text_file "$dir/release/loose/readme.txt" "Thornvale client, release 1."
  text_file "$dir/release/loose/System/credits.txt" "Made for the Kavrenor demo service."

  # Next: two entries changed, one text changed, two removed, two added.
  mkdir -p "$dir/next"
  cp -al "$dir/release/grf" "$dir/next/grf"
  for name in texture/effect/fx_01.bmp sprite/npc/guard_02.spr wav/ambient_02.wav \
    sprite/npc/guard_03.spr luafiles/quests.lub; do
    rm "$dir/next/grf/data/$name" # a hard link to the release's file
  done
  random_file "$dir/next/grf/data/texture/effect/fx_01.bmp" "$piece"
  random_file "$dir/next/grf/data/sprite/npc/guard_02.spr" "$piece"
  random_file "$dir/next/grf/data/texture/effect/fx_04.bmp" $((piece / 2))
  text_file "$dir/next/grf/data/luafiles/quests.lub" "quest = { id = 1, name = 'The Gate' }" \
    "quest = { id = 2, name = 'The Tower' }"
  text_file "$dir/next/grf/data/luafiles/events.lub" "event = { name = 'Winter fair' }"
  cp -al "$dir/release/loose" "$dir/next/loose"
  rm "$dir/next/loose/readme.txt"
  text_file "$dir/next/loose/readme.txt" "Thornvale client, release 2."
  text_file "$dir/next/loose/System/notice.txt" "The winter fair opens on Saturday."

  local unit=$((patch_mib * mib / 21)) pack size part bytes
  for pack in 1 2 3 4 5 6; do
    size=$((pack * unit))
    part=1
    while [ "$size" -gt 0 ]; do
      bytes=$((size < 8 * mib ? size : 8 * mib))
      random_file "$dir/music/$pack/data/bgm/pack${pack}_part$(printf %02d "$part").bin" "$bytes"
      size=$((size - bytes))
      part=$((part + 1))
    done
  done
}

# One patch for each way a patch reaches the client: a merge of the next archive with
# changes and removals and an integrity list, loose files into the client directory,
# and the music packs merged into data.grf, the last one removing an entry.
make_patches() { # DIR
  local dir=$1
  "$kolvex" grf pack "$dir/release/grf" "$dir/release/data.grf"
  "$kolvex" grf pack "$dir/next/grf" "$dir/next/data.grf"
  mkdir -p "$dir/patch"
  "$kolvex" thor diff --integrity "$dir/release/data.grf" "$dir/next/data.grf" \
    "$dir/patch/01-data.thor"
  "$kolvex" thor diff --dir "$dir/release/loose" "$dir/next/loose" "$dir/patch/02-files.thor"
  local pack removal=()
  for pack in 1 2 3 4 5 6; do
    [ "$pack" -eq 6 ] && removal=(--remove 'data\texture\effect\fx_04.bmp')
    "$kolvex" thor pack --merge --target data.grf "${removal[@]}" "$dir/music/$pack" \
      "$dir/patch/0$((pack + 2))-music-$pack.thor"
  done
  local patch
  for patch in "$dir"/patch/*.thor; do
    "$kolvex" plist add "$dir/patch/patch.txt" "$(basename "$patch")" >/dev/null
  done

  # What the client holds once every patch is in.
  mkdir -p "$dir/expected"
  cp -al "$dir/next/grf" "$dir/expected/grf"
  for pack in 1 2 3 4 5 6; do cp -al "$dir/music/$pack/." "$dir/expected/grf/"; done
  rm "$dir/expected/grf/data/texture/effect/fx_04.bmp"
  cp -al "$dir/next/loose" "$dir/expected/loose"
}

stamp="patch_mib=$patch_mib client_mib=$client_mib $(md5sum <"$0") $(md5sum <"$kolvex")"
if [ "$(cat "$out/content/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "Generating the demo content ($patch_mib MiB of patches) ..."
  rm -rf "$out/content" "$out/content.partial"
  mkdir -p "$out/content.partial"
  generate_content "$out/content.partial"
  make_patches "$out/content.partial"
  printf '%s\n' "$stamp" >"$out/content.partial/stamp"
  mv "$out/content.partial" "$out/content"
fi
content=$out/content

# The launcher's configuration: every address on this server. The game's arguments
# hold a space and quotes, which must arrive as they are.
index_url="$base/index.html"
[ "$auto" = 1 ] && index_url="$index_url?demo=auto"
play_arguments=('-server' 'Kavrenor "demo" realm' '--lang=en')
yaml_list() { # ITEM...
  local item list='' separator=''
  for item in "$@"; do
    item=${item//\\/\\\\}
    list+="$separator\"${item//\"/\\\"}\""
    separator=', '
  done
  printf '[%s]' "$list"
}
rm -rf "$out/client" "$out/www"
mkdir -p "$out/client"
cat >"$out/Kavrenor.yaml" <<EOF
window:
  title: Kavrenor Launcher
  width: 900
  height: 560
  resizable: false
  frameless: true
play:
  path: ./Kavrenor.exe
  arguments: $(yaml_list "${play_arguments[@]}")
setup:
  path: ./Kavrenor.exe
  arguments: ["--setup"]
web:
  index_url: "$index_url"
  preferred_patch_server: demo
  patch_servers:
    - name: demo
      plist_url: "$base/patch/patch.txt"
      patch_url: "$base/patch/"
client:
  default_grf_name: data.grf
patching:
  in_place: true
  check_integrity: true
  create_grf: false
EOF
printf '%s\n' "$(yaml_list "${play_arguments[@]}")" >"$out/play-arguments.json"

# The client archive: its files at the top level, no enclosing folder.
"$tool" config seal "$out/Kavrenor.yaml" "$out/client/Kavrenor.cfg"
cp -l "$content/release/data.grf" "$out/client/data.grf"
cp -al "$content/release/loose/." "$out/client/"
install -m 755 "$here/stand-in-game.sh" "$out/client/Kavrenor.exe"
mkdir -p "$out/www/patch"
(cd "$out/client" && tar -cf - -- *) | gzip -1 >"$out/www/client.tar.gz"

cp "$here/page/index.html" "$here/page/launcher.css" "$here/page/launcher.js" "$out/www/"
cp -l "$content/patch/"* "$out/www/patch/"

# nginx: the operators' server block on this port and folder, every path it writes
# inside nginx/, with the demo's own locations beside it.
rm -rf "$out/nginx/kavrenor.d"
bash "$here/../packaging/nginx/local-server.sh" "$out/nginx" "127.0.0.1:$port" "$out/www"
sed -e "s|@CLIENT_RATE@|$client_rate|g" "$here/nginx-demo.conf.in" >"$out/nginx/kavrenor.d/demo.conf"
