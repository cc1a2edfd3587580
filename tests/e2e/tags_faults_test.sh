#!/usr/bin/env bash
# A run whose discovery fails says why, ends with status 1 and keeps the
# previous "tags"/"call_tags"; an interrupted tags run leaves no temporary
# file and no process behind and dies of its signal. Faults: find missing,
# failing or killed; few descriptors; many jobs over few files; SIGINT,
# SIGTERM and SIGHUP while find runs and while the file is written; a
# directory where no temporary file can be made.
#   usage: tags_faults_test.sh bin-dir
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
tmp=$(mktemp -d)
started=()  # processes a case may leave behind when the program fails it
cleanup() {
    for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null; done
    chmod -R u+rwx "$tmp" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home
: "${ASAN_OPTIONS:=detect_leaks=0}"
export ASAN_OPTIONS
mkdir -p "$HOME" "$tmp/empty"
fail=0
report() { echo "--- $*"; fail=1; }
real_find=$(command -v find)
shopt -s nullglob

tree=$tmp/tree
mkdir -p "$tree/sub"
printf 'int f(void) { return g(); }\n' > "$tree/a.c"
printf 'int g(void) { return 0; }\n' > "$tree/sub/b.c"

# A find of our own, first on PATH.
make_find() { # name script-body
    mkdir -p "$tmp/finds/$1"
    printf '#!/bin/sh\n%s\n' "$2" > "$tmp/finds/$1/find"
    chmod +x "$tmp/finds/$1/find"
}
make_find fails 'echo "find: simulated failure" >&2; exit 2'
make_find killed 'kill -9 $$'
make_find partial "\"$real_find\" \"\$@\"; echo \"find: './sub/x': Permission denied\" >&2; exit 1"

# Discovery that fails: label | PATH | two texts standard error holds.
faults=(
    "no find|$tmp/empty|cannot run find: No such file or directory|cannot run find"
    "find fails|$tmp/finds/fails:$PATH|find: simulated failure|find failed with status 2"
    "find killed|$tmp/finds/killed:$PATH|find was killed by signal 9|find was killed"
    "find gives names, then fails|$tmp/finds/partial:$PATH|find: './sub/x': Permission denied|find failed with status 1"
)
# mode arguments | the file it writes
modes=("-c|tags" "-c -j 2|tags" "--call-tags|call_tags" "--call-tags -j 2|call_tags"
       "--grep return|" "--cgrep return -j 2|" "-f|")
cd "$tree"
for fault in "${faults[@]}"; do
    IFS='|' read -r label path first second <<< "$fault"
    for mode in "${modes[@]}"; do
        IFS='|' read -r args file <<< "$mode"
        printf 'old tags\n' > tags
        printf 'old call tags\n' > call_tags
        # shellcheck disable=SC2086
        PATH=$path "$bin" $args > "$tmp/out" 2> "$tmp/err"
        status=$?
        [ $status = 1 ] || report "$label, $args: status $status"
        grep -q -F -- "$first" "$tmp/err" && grep -q -F -- "$second" "$tmp/err" ||
            report "$label, $args: stderr is [$(cat "$tmp/err")]"
        [ "$(cat tags)" = "old tags" ] && [ "$(cat call_tags)" = "old call tags" ] ||
            report "$label, $args: a previous file was replaced"
        left=(tags.* call_tags.*)
        [ ${#left[@]} = 0 ] || report "$label, $args: left ${left[*]}"
    done
done
# With a terminal on standard error every file is found before the work
# starts, for the counter: the same faults end the run the same way.
if script=$(command -v script); then
    for fault in "${faults[@]}"; do
        IFS='|' read -r label path first second <<< "$fault"
        for jobs in 1 2; do
            printf 'old tags\n' > tags
            "$script" -qec "PATH='$path' '$bin' -c -j $jobs" /dev/null > "$tmp/out" 2>&1
            status=$?
            [ $status = 1 ] || report "$label, on a terminal, -j $jobs: status $status"
            grep -q -F -- "$first" "$tmp/out" || report "$label, on a terminal, -j $jobs: output is [$(cat "$tmp/out")]"
            [ "$(cat tags)" = "old tags" ] || report "$label, on a terminal, -j $jobs: the previous file was replaced"
        done
    done
fi
rm -f tags call_tags

"$bin" -c 2> "$tmp/err" || report "a run over the tree failed: $(cat "$tmp/err")"
cp tags "$tmp/tags.1"

# Many jobs over two files start no more workers than there are files, so
# that few descriptors are enough.
for limit in 40 200; do
    rm -f tags
    (ulimit -n $limit && exec "$bin" -c -j 64) 2> "$tmp/err" || report "-j 64 under ulimit -n $limit: $(cat "$tmp/err")"
    cmp -s tags "$tmp/tags.1" || report "-j 64 under ulimit -n $limit: another tags file"
    (ulimit -n $limit && exec "$bin" -c -j 64 ./a.c ./sub/b.c) 2> "$tmp/err" ||
        report "-j 64 over two named files under ulimit -n $limit: $(cat "$tmp/err")"
    cmp -s tags "$tmp/tags.1" || report "-j 64 over two named files under ulimit -n $limit: another tags file"
done

# Descriptors for fewer workers than asked for: the run goes on with as
# many as fit, found or listed. The long names fill the packets that would
# start many workers.
many=$tmp/many
mkdir -p "$many"
long=$(printf 'm%.0s' $(seq 120))
for i in $(seq 1 60); do printf 'int g%d(void) { return 0; }\n' "$i" > "$many/${long}_$i.c"; done
(cd "$many" && "$bin" -c -j 1 && mv tags "$tmp/tags.many" && find . -name '*.c' > "$tmp/many.list")
for limit in 10 12 16; do
    for how in found listed; do
        opts=(); [ $how = listed ] && opts=(-L "$tmp/many.list")
        rm -f "$many/tags"
        (cd "$many" && ulimit -n $limit && exec "$bin" -c -j 16 "${opts[@]}") 2> "$tmp/err" ||
            report "-j 16 over $how files under ulimit -n $limit: $(cat "$tmp/err")"
        cmp -s "$many/tags" "$tmp/tags.many" || report "-j 16 over $how files under ulimit -n $limit: another tags file"
    done
done

# In a subshell: closes every descriptor but the standard three.
close_inherited() {
    local fds=(/proc/$BASHPID/fd/*) fd
    for fd in "${fds[@]##*/}"; do
        [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
}

# With few descriptors find works as it does from a shell: find and the
# program start alike, with none open but the standard three, and the run
# ends as find ends, with the files find gave.
deep=$tmp/deep
mkdir -p "$deep/1/2/3/4/5/6/7/8"
for dir in "$deep" "$deep"/1 "$deep"/1/2 "$deep"/1/2/3 "$deep"/1/2/3/4 "$deep"/1/2/3/4/5 "$deep"/1/2/3/4/5/6 \
           "$deep"/1/2/3/4/5/6/7 "$deep"/1/2/3/4/5/6/7/8; do
    printf 'int f%d(void) { return 0; }\n' ${#dir} > "$dir/x.c"
done
cd "$deep"
for limit in 6 7 8 9 10 11 12 16; do
    rm -f tags
    (
        close_inherited
        ulimit -n $limit
        "$real_find" . -name '*.c' > "$tmp/found" 2>/dev/null
        echo $? > "$tmp/find.status"
        "$bin" -c > /dev/null 2>&1
        echo $? > "$tmp/run.status"
    )
    find_status=$(cat "$tmp/find.status") run_status=$(cat "$tmp/run.status")
    if [ "$find_status" = 0 ]; then
        [ "$run_status" = 0 ] || { report "ulimit -n $limit: find ends well, the run with $run_status"; continue; }
        diff <(sort "$tmp/found") <(grep -v '^!' tags | cut -f 2 | sort) > /dev/null ||
            report "ulimit -n $limit: the tags file holds other files than find gives"
    else
        [ "$run_status" = 1 ] || report "ulimit -n $limit: find fails, the run ends with $run_status"
        [ -e tags ] && report "ulimit -n $limit: a tags file although find failed"
    fi
done

# No descriptor left for find's pipe.
printf 'old tags\n' > tags
(
    close_inherited
    ulimit -n 4
    exec "$bin" -c
) 2> "$tmp/err"
status=$?
[ $status = 1 ] || report "no descriptor for a pipe: status $status"
grep -q "cannot run find: Too many open files" "$tmp/err" || report "no descriptor for a pipe: stderr is [$(cat "$tmp/err")]"
[ "$(cat tags)" = "old tags" ] || report "no descriptor for a pipe: the previous file was replaced"

# Interrupted runs. find gives its names and then waits for a go file; the
# long names fill the packets that start two workers.
make_find waits "\"$real_find\" \"\$@\"; while [ ! -e \"$tmp/go\" ]; do sleep 0.05; done"
sigtree=$tmp/sigtree
mkdir -p "$sigtree"
long=$(printf 'n%.0s' $(seq 120))
for i in $(seq 1 40); do printf 'int f%d(void) { return 0; }\n' "$i" > "$sigtree/${long}_$i.c"; done
cd "$sigtree"
# A run in the background takes SIGINT as in the foreground; the shell's
# word on each job that ends goes nowhere.
set -m
exec 3>&2 2>/dev/null
until_true() { # command...: true once it holds, within ten seconds
    local i
    for i in $(seq 200); do "$@" && return 0; sleep 0.05; done
    return 1
}
children_are() { [ "$(pgrep -P "$main" -x "$1" | wc -l)" = "$2" ]; }
# The new tags file: named beside the old one, or unnamed and held open.
unnamed_exists() { ls -l /proc/"$main"/fd 2>/dev/null | grep -q '(deleted)'; }
temporary_exists() { local t=(tags.*); [ ${#t[@]} != 0 ] || unnamed_exists; }
declare -A number=([INT]=2 [TERM]=15 [HUP]=1)
for sig in INT TERM HUP; do
    # jobs | where the signal comes: while find runs, or while the tags
    # file is written (one worker stopped, so that its lines never come)
    for stage in "1|finding" "2|finding" "2|writing"; do
        IFS='|' read -r jobs when <<< "$stage"
        label="SIG$sig while $when, -j $jobs"
        rm -f "$tmp/go"
        printf 'old tags\n' > tags
        PATH=$tmp/finds/waits:$PATH "$bin" -c -j "$jobs" > /dev/null 2> "$tmp/err" &
        main=$!
        started+=("$main")
        until_true children_are find 1 || report "$label: find did not start"
        [ "$jobs" = 2 ] && { until_true children_are zephyr-elk 2 || report "$label: no two workers"; }
        if [ "$when" = writing ]; then
            stopped=$(pgrep -P "$main" -x zephyr-elk | head -1)
            kill -STOP "$stopped"
            touch "$tmp/go"
            until_true temporary_exists || report "$label: no temporary tags file"
        fi
        mapfile -t children < <(pgrep -P "$main")
        started+=("${children[@]}")
        kill -"$sig" "$main"
        wait "$main"
        status=$?
        [ $status = $((128 + number[$sig])) ] || report "$label: status $status"
        [ "$(cat tags)" = "old tags" ] || report "$label: the previous tags file was replaced"
        left=(tags.*)
        [ ${#left[@]} = 0 ] || report "$label: left ${left[*]}"
        for pid in "${children[@]}"; do
            kill -0 "$pid" 2>/dev/null && report "$label: process $pid ($(cat /proc/"$pid"/comm 2>/dev/null)) left running"
        done
        for pid in "${children[@]}" "$main"; do kill -9 "$pid" 2>/dev/null; done
    done
done
# Killed outright while writing, a run whose new file has no name yet
# leaves nothing behind.
rm -f "$tmp/go"
printf 'old tags\n' > tags
PATH=$tmp/finds/waits:$PATH "$bin" -c -j 2 > /dev/null 2>&1 &
main=$!
until_true children_are find 1 || report "SIGKILL: find did not start"
until_true children_are zephyr-elk 2 || report "SIGKILL: no two workers"
stopped=$(pgrep -P "$main" -x zephyr-elk | head -1)
kill -STOP "$stopped"
touch "$tmp/go"
until_true temporary_exists || report "SIGKILL: no temporary tags file"
mapfile -t children < <(pgrep -P "$main")
if unnamed_exists; then
    kill -9 "$main" "${children[@]}"
    wait "$main"
    left=(tags.*)
    [ ${#left[@]} = 0 ] || report "SIGKILL while writing: left ${left[*]}"
    [ "$(cat tags)" = "old tags" ] || report "SIGKILL while writing: the previous tags file was replaced"
else
    kill -9 "$main" "${children[@]}"
    wait "$main"
    rm -f tags.*
fi
set +m
exec 2>&3 3>&-

# A directory where no temporary file can be made: the message names the
# call that failed. The superuser runs without the power to write anyway.
drop=()
if [ "$(id -u)" = 0 ] && setpriv --bounding-set=-dac_override true 2>/dev/null; then
    drop=(setpriv --bounding-set=-dac_override)
fi
if [ "$(id -u)" != 0 ] || [ ${#drop[@]} != 0 ]; then
    mkdir -p "$tmp/locked"
    cp "$tree/a.c" "$tree/sub/b.c" "$tmp/locked/"
    # More lines than the pipes from the workers hold.
    seq 1 100000 | sed 's/.*/#define zname_&_padded_to_be_long 1/' > "$tmp/locked/b.c"
    printf 'old tags\n' > "$tmp/locked/tags"
    chmod 555 "$tmp/locked"
    cd "$tmp/locked"
    for jobs in 1 2; do
        timeout 60 "${drop[@]}" "$bin" -c -j $jobs a.c b.c 2> "$tmp/err"
        status=$?
        [ $status = 1 ] || report "unwritable directory, -j $jobs: status $status"
        [ "$(cat "$tmp/err")" = "file ./tags: mkstemp: Permission denied" ] ||
            report "unwritable directory, -j $jobs: stderr is [$(cat "$tmp/err")]"
        [ "$(cat tags)" = "old tags" ] || report "unwritable directory, -j $jobs: tags replaced"
    done
    cd "$tmp"
fi
exit $fail
