#!/usr/bin/env bash
# Two updates at once in one tree never interleave: the second waits for
# the first, then finds nothing left to do; and an update killed at any
# moment leaves a tags file and record from which the next update is
# right (equal to a full run).
# Usage: update_lock_test.sh BINDIR
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/tree" "$tmp/bin"
fail=0
say() { echo "FAIL: $*"; fail=1; }
cd "$tmp/tree"
for copy in 0 1 2 3 4 5; do
    mkdir -p "c$copy"
    cp -r "$src/examples/tree/." "$src/tests/e2e/cases/scripts_tags_every_language/tree/." "c$copy/"
    for i in $(seq 1 30); do
        printf 'int f%d_%d(int x)\n{\n\treturn g%d(x) + h(x);\n}\n#define M%d_%d %d\n' $copy $i $i $copy $i $i > "c$copy/gen$i.c"
    done
done

# The tags files a full run writes over a copy of the tree.
same_as_full() {  # LABEL
    rm -rf "$tmp/full"
    cp -a . "$tmp/full"
    rm -f "$tmp/full/tags"* "$tmp/full/call_tags"*
    (cd "$tmp/full" && "$bin" -c -j 1 && "$bin" --call-tags -j 1) > /dev/null 2>&1
    cmp -s tags "$tmp/full/tags" || say "$1: tags differ from a full run"
    cmp -s call_tags "$tmp/full/call_tags" || say "$1: call_tags differ from a full run"
}

# A find that waits for a file before it starts, and says when it waits.
printf '#!/bin/sh\ntouch "$ZK_WAITING"\nfor i in $(seq 300); do [ -e "$ZK_GO" ] && break; sleep 0.1; done\nexec %s "$@"\n' \
    "$(command -v find)" > "$tmp/bin/find"
chmod +x "$tmp/bin/find"
wait_for() { for i in $(seq 300); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }

"$bin" -c && "$bin" --call-tags
printf 'int late(void) { return 0; }\n' >> c0/main.c

# The first update holds the lock while its find waits; the second waits
# for it, then has nothing to do.
PATH="$tmp/bin:$PATH" ZK_WAITING=$tmp/waiting ZK_GO=$tmp/go "$bin" -c --update &
first=$!
wait_for "$tmp/waiting" || say "the first update never ran find"
"$bin" -c --update &
second=$!
sleep 1
kill -0 $second 2>/dev/null || say "the second update did not wait for the first"
grep -q '^late' tags && say "tags changed while the first update waited"
touch "$tmp/go"
wait $first || say "the first update failed"
after_first=$(stat -c '%y %i' tags tags.stamps)
wait $second || say "the second update failed"
[ "$after_first" = "$(stat -c '%y %i' tags tags.stamps)" ] || say "the second update wrote again what the first wrote"
grep -q '^late' tags || say "the update missed the change"
"$bin" --call-tags --update
same_as_full "after two updates at once"

# Killed while it waits for find: the previous files stay as they were.
rm -f "$tmp/waiting" "$tmp/go"
printf 'int later(void) { return 0; }\n' >> c1/main.c
cp tags "$tmp/tags.before"
cp tags.stamps "$tmp/stamps.before"
PATH="$tmp/bin:$PATH" ZK_WAITING=$tmp/waiting ZK_GO=$tmp/go setsid "$bin" -c --update &
killed=$!
wait_for "$tmp/waiting" || say "the update to kill never ran find"
kill -9 -- -$killed
wait $killed 2>/dev/null
cmp -s tags "$tmp/tags.before" && cmp -s tags.stamps "$tmp/stamps.before" || say "a killed update changed the files"

# Killed at random moments, by SIGKILL or SIGTERM, at one job or three:
# the next update is right, whatever the moment was.
for round in $(seq 1 16); do
    for f in $(ls -d c*/gen*.c | shuf -n 3 --random-source=<(yes $round)); do
        printf 'int r%d_%d(void) { return 0; }\n' $round $RANDOM >> "$f"
    done
    rm -f "c$((round % 6))/gen$round.c"
    kind=$(( round % 2 ? 1 : 3 ))
    setsid "$bin" -c --update -j $kind > /dev/null 2>&1 &
    killed=$!
    sleep "0.0$((RANDOM % 10))"
    kill -$((round % 4 ? 9 : 15)) -- -$killed 2>/dev/null
    wait $killed 2>/dev/null
    "$bin" -c --update || say "round $round: the update after a kill failed"
    "$bin" --call-tags --update
    same_as_full "round $round, after a kill"
done
exit $fail
