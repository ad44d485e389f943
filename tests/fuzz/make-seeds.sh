#!/bin/sh
# Writes the seed corpus of fuzz_assembler into the folder given (default: seeds):
# every golden source of tests/lang/data as a source input (mode byte 1, includes
# appended as the open texts A.KPL and B.KPL), and the expressions of the golden
# expression program as expression inputs (mode byte 0).
set -e
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../lang/data"
out=${1:-seeds}
mkdir -p "$out"
n=0
for f in "$data"/*.kpl "$data"/include/*.kpl; do
  n=$((n + 1))
  { printf '\001'; cat "$f"; } > "$out/src$n"
done
# Main file with two open texts that include each other once.
{ printf '\001#INCLUDE A.KPL\nSTOP\n\001X = 3\n#include b.kpl\n\001L: ROR 0, X*2\nJA L\n'; } > "$out/tabs"
grep -h '^ROR 0, ' "$data/expressions.kpl" | sed -e 's/^ROR 0, //' -e 's| *//.*||' | while read -r e; do
  n=$((n + 1))
  { printf '\000'; printf '%s' "$e" | tr -d ' '; } > "$out/expr$n"
done
