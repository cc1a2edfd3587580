#!/usr/bin/env bash
# --replace writes only the files that change, refuses what it could not
# keep (other hard links, another user's file), says so and ends with
# status 1, and a signal during a rewrite leaves the file whole and no
# temporary file.
set -u
bin=$1/zephyr-elk
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/work"
cd "$tmp/work"
fail=0
say() { echo "$*"; fail=1; }
leftovers() { ls -A | grep -e '\.tmp\.' -e '^\.zk_replace'; }

# A file without a match keeps its inode and time; the status is 0.
printf 'nothing\n' > quiet.c
printf 'old\n' > loud.c
touch -d '2001-01-01' quiet.c
before=$(stat -c '%i %Y' quiet.c)
err=$("$bin" --replace old,new quiet.c loud.c 2>&1) || say "status $? for a plain replace: $err"
[ "$(stat -c '%i %Y' quiet.c)" = "$before" ] || say "a file without a match was rewritten"
[ "$(cat loud.c)" = new ] || say "loud.c: $(cat loud.c)"

# A file with another link is refused; the other files are still done.
printf 'old\n' > linked.c
ln linked.c other_name.c
printf 'old\n' > next.c
err=$("$bin" --replace old,new linked.c next.c 2>&1)
status=$?
[ $status = 1 ] || say "status $status with a refused file"
[ "$err" = "cannot rewrite linked.c, left as it was: it has 2 hard links" ] || say "hard links: $err"
[ "$(cat other_name.c)" = old ] || say "the other link changed"
[ "$(cat next.c)" = new ] || say "the file after a refused one was not done"
[ -z "$(leftovers)" ] || say "left behind: $(leftovers)"

# A signal while a file is rewritten: the run dies of it, the file is whole.
awk 'BEGIN { for (i = 0; i < 300000; ++i) print "old line", i }' > big.c
cp big.c "$tmp/big.orig"
set -m  # else a job in the background starts with SIGINT ignored, and keeps it so
for sig in INT TERM HUP; do
    seen=0
    for attempt in 1 2 3 4 5; do
        "$bin" --replace old,new big.c 2>/dev/null &
        pid=$!
        while kill -0 $pid 2>/dev/null; do
            if compgen -G 'big.c.tmp.*' >/dev/null; then kill -$sig $pid && seen=1; break; fi
        done
        wait $pid 2>/dev/null
        status=$?
        if [ $seen = 1 ]; then
            [ $status = $((128 + $(kill -l $sig))) ] || say "SIG$sig: status $status"
            cmp -s big.c "$tmp/big.orig" || say "SIG$sig changed the file"
            [ -z "$(leftovers)" ] || say "SIG$sig left behind: $(leftovers)"
            break
        fi
        cp "$tmp/big.orig" big.c  # done before the signal: again
    done
    [ $seen = 1 ] || echo "never caught the rewrite of big.c for SIG$sig: not checked"
done
set +m

# Another user, in a directory anyone may write, rewrites only what is hers.
as_nobody=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    # The build must be reachable by that user too.
    "${as_nobody[@]}" "$bin" --version >/dev/null 2>&1 || as_nobody=()
fi
if [ ${#as_nobody[@]} = 0 ]; then
    echo "cannot run as another user here: that case skipped"
else
    mkdir -p "$tmp/shared/closed"
    chmod 755 "$tmp" "$tmp/work"
    chmod 777 "$tmp/shared"
    cd "$tmp/shared"
    printf 'old\n' > roots.c
    chmod 644 roots.c
    printf 'old\n' > hers.c
    printf 'old\n' > closed/hers.c
    chown nobody:"$(id -g nobody)" hers.c closed/hers.c
    err=$("${as_nobody[@]}" "$bin" --replace old,new roots.c hers.c closed/hers.c 2>&1)
    status=$?
    [ $status = 1 ] || say "status $status as another user"
    want="cannot rewrite roots.c, left as it was: Permission denied
cannot rewrite closed/hers.c, left as it was: no temporary file beside it: Permission denied"
    [ "$err" = "$want" ] || say "as another user: $err"
    [ "$(stat -c '%U %a' roots.c) $(cat roots.c)" = "root 644 old" ] || say "roots.c: $(stat -c '%U %a' roots.c)"
    [ "$(stat -c '%U' hers.c) $(cat hers.c)" = "nobody new" ] || say "hers.c: $(stat -c '%U' hers.c)"
    [ "$(cat closed/hers.c)" = old ] || say "closed/hers.c changed"
    [ -z "$(leftovers)" ] || say "left behind: $(leftovers)"
fi
exit $fail
