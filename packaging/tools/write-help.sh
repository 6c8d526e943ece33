#!/usr/bin/env bash
# Writes a program's --help text and that of every subcommand under it, in the order
# its help lists them, each headed by its command line: the reference page the tools'
# package installs. Usage: write-help.sh PROGRAM OUT_FILE
set -euo pipefail
program=$1
out=$2

help_of() { # COMMAND... (the program, then subcommand names)
  local text
  text=$("$@" --help)
  local line
  line=$(basename "$1")
  [ $# -gt 1 ] && line+=" ${*:2}"
  printf '$ %s --help\n%s\n\n' "$line" "$text"
  local sub
  for sub in $(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$text"); do
    help_of "$@" "$sub"
  done
}

mkdir -p "$(dirname "$out")"
help_of "$program" >"$out.partial"
mv "$out.partial" "$out"
