#!/usr/bin/env bash
# The DLL exports exactly the names and ordinals of the module-definition file.
#   exports-test.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3
expected=$(sed -n 's/^ *\([A-Za-z_]*\) *@\([0-9]*\).*/\2 \1/p' "$def" | sort -n)
# objdump -p: "[Ordinal/Name Pointer] Table" rows look like "	[   0] +base[   2] CDRinit".
actual=$("$objdump" -p "$dll" | sed -n 's/^\s*\[ *[0-9]*\] +base\[ *\([0-9]*\)\] [0-9a-f]* \(.*\)$/\1 \2/p; s/^\s*\[ *[0-9]*\] +base\[ *\([0-9]*\)\] \([A-Za-z_@0-9]*\)$/\1 \2/p' | sort -n)
if [ "$actual" != "$expected" ]; then
    echo "exports differ from $def:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
count=$(echo "$actual" | wc -l)
[ "$count" = 32 ] || { echo "expected 32 exports, found $count"; exit 1; }
echo "$count exports, each at its ordinal"
