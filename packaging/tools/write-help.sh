#!/usr/bin/env bash
# Writes a program's --help text and that of every subcommand under it, in the order
# its help lists them, each headed by its command line: the reference the tools'
# package installs, as a text file and as a manual page (the same text, gzipped).
# Usage: write-help.sh PROGRAM TEXT_FILE MAN_FILE
set -euo pipefail
program=$1
text_file=$2
man_file=$3

help_of() { # COMMAND... (the program, then subcommand names)
  local text line sub
  text=$("$@" --help)
  line=$(basename "$1")
  [ $# -gt 1 ] && line+=" ${*:2}"
  printf '$ %s --help\n%s\n\n' "$line" "$text"
  for sub in $(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$text"); do
    help_of "$@" "$sub"
  done
}

name=$(basename "$program")
reference=$(help_of "$program")
mkdir -p "$(dirname "$text_file")" "$(dirname "$man_file")"
printf '%s\n' "$reference" >"$text_file.partial"
mv "$text_file.partial" "$text_file"

# The manual page shows the text as it is: backslashes escaped, and no line taken for
# a request.
{
  printf '.TH %s 1 "" "%s" "User Commands"\n' "${name^^}" "$("$program" --version)"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$("$program" --help | head -n 1)"
  printf '.SH DESCRIPTION\n.nf\n'
  sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\&&/" <<<"$reference"
  printf '.fi\n'
} | gzip -9n >"$man_file.partial"
mv "$man_file.partial" "$man_file"
