#!/bin/sh
# Stands in for the game client (shipped as Kavrenor.exe): it shows how the launcher
# started it by appending its arguments, as one JSON array per start, to
# game-started.txt in its working directory, and by printing the same line.
set -eu

line=$(awk '
  function json_string(s,   out, c, i) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\") out = out "\\\\"
      else if (c == "\"") out = out "\\\""
      else if (c == "\n") out = out "\\n"
      else if (c == "\r") out = out "\\r"
      else if (c == "\t") out = out "\\t"
      else out = out c
    }
    return "\"" out "\""
  }
  BEGIN {
    # The arguments are read here, before awk would take them for input files.
    out = "["
    for (i = 1; i < ARGC; i++) out = out (i > 1 ? ", " : "") json_string(ARGV[i])
    print out "]"
    exit
  }' "$@")

printf '%s\n' "$line" >>game-started.txt
printf 'Kavrenor.exe started with %s\n' "$line"
