#!/usr/bin/env bash
# A large header costs a few bytes of memory per source byte, so a million
# tags fit under a modest address-space limit; a file that cannot be
# condensed for want of memory is named on standard error, and a tags run
# then fails and keeps the previous file.
set -u
bin=$1/zephyr-elk
# The sanitizers reserve terabytes of address space: no limit fits them.
if ldd "$bin" 2>/dev/null | grep -q -e libasan -e libubsan; then echo "skipped under the sanitizers"; exit 0; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/tree"
cd "$tmp/tree"
awk 'BEGIN { for (i = 0; i < 1100000; i++) printf "int f%07d(void){}\n", i }' > big.h
cp big.h copy.h
fail=0

( ulimit -v 300000; HOME="$tmp/home" exec "$bin" -c -j 1 big.h ) 2>"$tmp/err" || { echo "-c under 300 MB failed"; cat "$tmp/err"; fail=1; }
[ "$(grep -c $'\t; f$' tags)" = 1100000 ] || { echo "tags missing under 300 MB: $(wc -l < tags)"; fail=1; }

# mode | jobs | files
while IFS='|' read -r mode jobs files; do
    for out in tags call_tags; do echo old > "$out"; done
    ( ulimit -v 60000; HOME="$tmp/home" exec "$bin" $mode -j $jobs $files ) >/dev/null 2>"$tmp/err"
    status=$?
    grep -q -e "not enough memory to condense file .*big.h" -e "can't open/mmap file .*big.h" "$tmp/err" ||
        { echo "$mode -j $jobs: no message naming the file"; cat "$tmp/err"; fail=1; }
    case $mode in
    -c | --call-tags)
        [ $status = 1 ] || { echo "$mode -j $jobs: status $status"; fail=1; }
        out=tags; [ "$mode" = --call-tags ] && out=call_tags
        [ "$(cat $out)" = old ] || { echo "$mode -j $jobs: previous $out lost"; fail=1; }
        ;;
    esac
done <<'ROWS'
-c|1|
-c|2|big.h copy.h
--call-tags|1|big.h
--cgrep f0000001|1|big.h
--file|1|big.h
ROWS
# Statement ends on every byte: the line map outgrows the limit as it grows.
mkdir -p "$tmp/dense" && cd "$tmp/dense"
head -c 10000000 /dev/zero | tr '\0' ';' > semis.c
echo old > tags
( ulimit -v 80000; HOME="$tmp/home" exec "$bin" -c -j 1 ) 2>"$tmp/err"
status=$?
grep -q "not enough memory to condense file ./semis.c" "$tmp/err" || { echo "dense: no message"; cat "$tmp/err"; fail=1; }
[ $status = 1 ] && [ "$(cat tags)" = old ] || { echo "dense: status $status or tags replaced"; fail=1; }
# A script file that cannot be read or condensed for want of memory fails
# the run as a C one does, and the run ends without a crash.
# extension | line of the n-th definition | message
mkdir -p "$tmp/scripts" && cd "$tmp/scripts"
while IFS='|' read -r ext line message; do
    awk -v line="$line" 'BEGIN { for (i = 0; i < 1000000; i++) printf line "\n", i }' > "big.$ext"
    echo old > tags
    ( ulimit -v 60000; HOME="$tmp/home" exec "$bin" -c -j 1 "big.$ext" ) 2>"$tmp/err"
    status=$?
    [ $status = 1 ] && [ "$(cat tags)" = old ] || { echo "big.$ext: status $status or tags replaced"; cat "$tmp/err"; fail=1; }
    grep -q -e "$message" "$tmp/err" || { echo "big.$ext: no message"; cat "$tmp/err"; fail=1; }
    rm -f "big.$ext"
done <<'ROWS'
py|def f%07d(): pass|not enough memory to condense file big.py
pl|sub f%07d { }|not enough memory to condense file big.pl
rb|def f%07d; end|Cannot allocate memory
go|func F%07d() {}|Cannot allocate memory
ROWS
# A file list without a line end fails when memory runs out: it is no
# empty list, and the previous tags file stays.
echo old > tags
( ulimit -v 200000; HOME="$tmp/home" exec "$bin" -c -L /dev/zero ) 2>"$tmp/err"
status=$?
grep -q "cannot read file list /dev/zero" "$tmp/err" || { echo "-L /dev/zero: no message"; cat "$tmp/err"; fail=1; }
[ $status = 1 ] && [ "$(cat tags)" = old ] || { echo "-L /dev/zero: status $status or tags replaced"; fail=1; }
# The language server ends with a word, not by abort, when a message does
# not fit in memory.
{
    printf '{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":'
    printf '{"uri":"file:///big.c","languageId":"c","version":1,"text":"'
    awk 'BEGIN { for (i = 0; i < 2000000; i++) printf "int f(void) { return g(); }\\n" }'
    printf '"}}}'
} > "$tmp/body"
{ printf 'Content-Length: %d\r\n\r\n' "$(wc -c < "$tmp/body")"; cat "$tmp/body"; } > "$tmp/message"
rm -f "$tmp/body"
( ulimit -v 150000; HOME="$tmp/home" exec "$bin" --lsp ) < "$tmp/message" > /dev/null 2> "$tmp/err"
status=$?
[ $status = 1 ] || { echo "--lsp, a message beyond memory: status $status"; fail=1; }
grep -q "not enough memory" "$tmp/err" || { echo "--lsp, a message beyond memory: no message"; cat "$tmp/err"; fail=1; }
rm -f "$tmp/message"
cd "$tmp/tree"
left=$(find "$tmp" \( -name 'tags.*' -o -name 'call_tags.*' \) ! -name '*.stamps' | wc -l)
[ "$left" = 0 ] || { echo "temporary files left: $left"; fail=1; }
exit $fail
