#!/usr/bin/env bash
# Lays out an nginx that serves ROOT on ADDRESS (such as 127.0.0.1:8080) with the
# patch server block of kavrenor.conf beside this script, runnable by any user, every
# file it writes under PREFIX:
#
#   PREFIX/nginx.conf      the main configuration; its http block includes kavrenor.conf
#   PREFIX/kavrenor.conf   the server block, with ADDRESS and ROOT in place
#   PREFIX/kavrenor.d/     the site's own locations (empty here)
#   PREFIX/logs/, temp/    access and error logs, request bodies
#
# Run it with: nginx -p PREFIX -c PREFIX/nginx.conf -e PREFIX/logs/error.log
# (in the foreground; as root, its workers run as the owner of ROOT). The demo and the
# README's operator walk-through serve through it.
# Usage: local-server.sh PREFIX ADDRESS ROOT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
address=$2
root=$3
mkdir -p "$prefix/logs" "$prefix/temp" "$prefix/kavrenor.d" "$root"
prefix=$(cd "$prefix" && pwd)
root=$(cd "$root" && pwd)

sed -e "s|^  listen 80; .*|  listen $address;|" -e "s|^  root /srv/kavrenor/www; .*|  root \"$root\";|" \
  "$here/kavrenor.conf" >"$prefix/kavrenor.conf"
grep -qxF "  listen $address;" "$prefix/kavrenor.conf" && grep -qxF "  root \"$root\";" "$prefix/kavrenor.conf" ||
  { echo "local-server.sh: kavrenor.conf has no 'listen 80;' or 'root' line to replace" >&2; exit 1; }

user_line=
if [ "$(id -u)" -eq 0 ]; then
  user_line="user $(stat -c %U "$root") $(stat -c %G "$root");"
fi
cat >"$prefix/nginx.conf" <<CONF
# Made by packaging/nginx/local-server.sh: the patch server of kavrenor.conf, run as
# any user, every file nginx writes in this folder.
$user_line
worker_processes 1;
daemon off;
pid "$prefix/nginx.pid";
error_log "$prefix/logs/error.log" warn;

events {
  worker_connections 256;
}

http {
  access_log "$prefix/logs/access.log";
  client_body_temp_path "$prefix/temp/client_body";
  proxy_temp_path "$prefix/temp/proxy";
  fastcgi_temp_path "$prefix/temp/fastcgi";
  uwsgi_temp_path "$prefix/temp/uwsgi";
  scgi_temp_path "$prefix/temp/scgi";
  include kavrenor.conf;
}
CONF
