#!/usr/bin/env bash
# The DLL exports exactly the names and ordinals of the module-definition file, and
# imports only Windows' own DLLs (everything else is linked in).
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
imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
for import in $imports; do
    case $import in
    KERNEL32.DLL | USER32.DLL | GDI32.DLL | ADVAPI32.DLL | COMCTL32.DLL | COMDLG32.DLL | \
        WINMM.DLL | MSVCRT.DLL) ;;
    *) echo "the DLL needs $import beside it"; exit 1 ;;
    esac
done
echo "$count exports, each at its ordinal; imports: $(echo $imports)"
