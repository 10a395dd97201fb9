#!/usr/bin/env bash
# The DLL is built for its target, exports exactly the names and ordinals of the
# module-definition file, undecorated, imports only Windows' own DLLs (everything else is
# linked in), and, for 32-bit hosts, each export cleans up its arguments as __stdcall does.
# Reads the DLL only: runs where Wine cannot.
#   exports-test.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3
failures=0
fail() { echo "$1"; failures=$((failures + 1)); }

dump=$("$objdump" -p "$dll")
format=$("$objdump" -f "$dll" | sed -n 's/.*file format //p')
case $format in
pei-i386) bits=32 ;;
pei-x86-64) bits=64 ;;
*) echo "$dll is not a Windows DLL ($format)"; exit 1 ;;
esac
magic=$(echo "$dump" | sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p' | head -n 1)
if [ "$bits" = 32 ] && [ "$magic" != 010b ]; then fail "a pei-i386 DLL that is not PE32 (magic $magic)"; fi
if [ "$bits" = 64 ] && [ "$magic" != 020b ]; then fail "a pei-x86-64 DLL that is not PE32+ (magic $magic)"; fi
echo "$dll: $format, PE$([ "$bits" = 64 ] && echo 32+ || echo 32)"

expected=$(sed -n 's/^ *\([A-Za-z_]*\) *@\([0-9]*\).*/\2 \1/p' "$def" | sort -n)
# objdump -p lists each exported name with its ordinal less the table's ordinal base.
base=$(echo "$dump" | sed -n 's/.*Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' | head -n 1)
names=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
actual=$(echo "$names" | while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
if [ "$actual" != "$expected" ]; then
    fail "exports differ from $def (a decorated name such as _CDRinit@0 is a difference too):"
    diff <(echo "$expected") <(echo "$actual") || true
fi
count=$(echo "$actual" | wc -l)
[ "$count" = 32 ] || fail "expected 32 exports, found $count"
imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
for import in $imports; do
    case $import in
    # SHLWAPI: libmpg123's path calls; part of Windows since 2000.
    KERNEL32.DLL | USER32.DLL | GDI32.DLL | ADVAPI32.DLL | COMCTL32.DLL | COMDLG32.DLL | \
        WINMM.DLL | MSVCRT.DLL | SHLWAPI.DLL) ;;
    *) fail "the DLL needs $import beside it" ;;
    esac
done

# Hosts call every export __stdcall: on 32-bit Windows the callee pops its arguments, so
# each return of an export with arguments is `ret N` for the bytes the interface gives it.
if [ "$bits" = 32 ]; then
    declare -A argumentBytes=(
        [CDRgetTN]=4 [CDRgetTD]=8 [CDRreadTrack]=4 [CDRplay]=4 [CDRgetStatus]=4
        [CDRreadCDDA]=16 [CDRgetTE]=16 [CD_Read]=4 [CD_Play]=4 [CD_GetTD]=8 [CD_GetTN]=4
        [CD_Open]=4 [CD_Configure]=4 [CD_About]=4)
    imageBase=0x$(echo "$dump" | sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\).*/\1/p')
    rvas=$(echo "$dump" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' |
        sed -n 's/^\s*\[ *\([0-9]*\)\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1 \2/p')
    while read -r index name; do
        want=${argumentBytes[$name]:-0}
        rva=$(echo "$rvas" | awk -v i="$index" '$1 == i { print $2 }')
        start=$((imageBase + 0x$rva))
        # The function's body: from its entry to the next symbol, at most 8 KiB.
        rets=$("$objdump" -d --no-show-raw-insn --start-address=$start \
            --stop-address=$((start + 8192)) "$dll" |
            awk '/^[0-9a-f]+ <.*>:$/ { symbols++ } symbols == 1 && /\tret/ { print $2, $3 }' |
            sort -u)
        if [ -z "$rets" ]; then
            fail "$name: no return found in its body"
            continue
        fi
        while read -r _ operand; do
            pops=0
            [ -n "$operand" ] && pops=$((${operand#\$}))
            [ "$pops" = "$want" ] ||
                fail "$name: returns with ret${operand:+ $operand}, pops $pops bytes; __stdcall pops $want"
        done <<<"$rets"
    done <<<"$names"
fi

[ "$failures" = 0 ] || exit 1
echo "$count exports, each at its ordinal, undecorated$([ "$bits" = 32 ] && echo ", __stdcall"); imports: $(echo $imports)"
