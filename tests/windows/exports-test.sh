#!/usr/bin/env bash
# The DLL exports exactly the names and ordinals of the module-definition file.
#   exports-test.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3
expected=$(sed -n 's/^ *\([A-Za-z_]*\) *@\([0-9]*\).*/\2 \1/p' "$def" | sort -n)
# objdump -p lists each exported name with its ordinal less the table's ordinal base.
dump=$("$objdump" -p "$dll")
base=$(echo "$dump" | sed -n 's/.*Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' | head -n 1)
actual=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
    while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
if [ "$actual" != "$expected" ]; then
    echo "exports differ from $def:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
count=$(echo "$actual" | wc -l)
[ "$count" = 32 ] || { echo "expected 32 exports, found $count"; exit 1; }
echo "$count exports, each at its ordinal"
