#!/usr/bin/env bash
# Fault cases a hostile user meets: files named for a tags run that cannot
# be opened, a "tags" file that cannot be read, standard output that takes
# nothing. A failure never ends with
# status 0, and a tags run that fails keeps the previous file.
#   usage: hostile_faults_test.sh bin-dir
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
tmp=$(mktemp -d)
cleanup() { chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/t"
export HOME=$tmp/home
: "${ASAN_OPTIONS:=detect_leaks=0}"
export ASAN_OPTIONS
fail=0
report() { echo "--- $*"; fail=1; }
# Where the superuser ignores permissions, the runs go without that power.
drop=()
if [ "$(id -u)" = 0 ] && setpriv --bounding-set=-dac_override,-dac_read_search true 2>/dev/null; then
    drop=(setpriv --bounding-set=-dac_override,-dac_read_search)
fi
unreadable_works=0
[ ${#drop[@]} -gt 0 ] || [ "$(id -u)" != 0 ] && unreadable_works=1

cd "$tmp/t" || exit 1
printf 'int good(void) { return helper(); }\n' > good.c
printf 'def good_py():\n    pass\n' > good.py
for ext in c py pl rb go php java lua; do cp good.c "locked.$ext"; chmod 000 "locked.$ext"; done
ln -s nowhere.c dangling.c
ln -s loop-b.c loop-a.c; ln -s loop-a.c loop-b.c
printf 'good.c\nmissing.py\n' > list
printf 'not a source\n' > README
python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("sock.c")' 2>/dev/null || mkfifo sock.c

# A named file that cannot be opened fails the tags run: it is named on
# standard error, the status is 1 and the previous file stays.
# args | status | message ("-" none) | needs permissions
while IFS='|' read -r args want message perms; do
    [ "$perms" = yes ] && [ $unreadable_works = 0 ] && continue
    echo old > tags; echo old > call_tags
    out=tags; case $args in --call-tags*) out=call_tags ;; esac
    # shellcheck disable=SC2086
    "${drop[@]}" "$bin" $args > /dev/null 2> "$tmp/err"
    status=$?
    [ $status = "$want" ] || report "$args: status $status, not $want"
    if [ "$message" != - ]; then
        grep -q -F -e "$message" "$tmp/err" || { report "$args: no message \"$message\""; cat "$tmp/err"; }
    fi
    if [ "$want" = 1 ]; then
        [ "$(cat $out)" = old ] || report "$args: previous $out lost"
    else
        grep -q 'good\.c' $out || report "$args: no tags written"
    fi
done <<'ROWS'
-c good.c missing.c|1|can't open/mmap file missing.c|no
-c good.c dangling.c|1|can't open/mmap file dangling.c|no
-c good.c loop-a.c|1|can't open/mmap file loop-a.c|no
-c -L list|1|can't open/mmap file missing.py|no
-c good.c locked.c|1|can't open/mmap file locked.c|yes
-c good.c locked.py|1|can't open/mmap file locked.py|yes
-c good.c locked.pl|1|can't open/mmap file locked.pl|yes
-c good.c locked.rb|1|can't open/mmap file locked.rb|yes
-c good.c locked.go|1|can't open/mmap file locked.go|yes
-c good.c locked.php|1|can't open/mmap file locked.php|yes
-c good.c locked.java|1|can't open/mmap file locked.java|yes
-c good.c locked.lua|1|can't open/mmap file locked.lua|yes
--call-tags good.c missing.c|1|can't open/mmap file missing.c|no
--call-tags good.c locked.c|1|can't open/mmap file locked.c|yes
-c good.c README|0|-|no
-c good.c sock.c|0|not a regular file, passed over: sock.c|no
--call-tags good.c locked.py|0|-|yes
ROWS

# A file of a language passed over in silence before is named when it
# cannot be read, also where the run reads it from the tree.
if [ $unreadable_works = 1 ]; then
    mkdir -p "$tmp/tree" && cd "$tmp/tree" || exit 1
    for ext in rb go php lua; do cp "$tmp/t/good.c" "locked.$ext"; chmod 000 "locked.$ext"; done
    "${drop[@]}" "$bin" -c > /dev/null 2> "$tmp/err"
    for ext in rb go php lua; do
        grep -q -F "can't open/mmap file ./locked.$ext" "$tmp/err" || report "-c in a tree: locked.$ext not named"
    done
    cd "$tmp/t" || exit 1
fi

# A "tags" file that is there but cannot be read fails the lookups with a
# word on it; none at all finds nothing, in silence, as ever.
# what "tags" is | status | message
"$bin" -c good.c 2> /dev/null && cp tags "$tmp/tags.good"
while IFS='|' read -r what want message; do
    [ "$what" = unreadable ] && [ $unreadable_works = 0 ] && continue
    rm -rf tags
    case $what in
    directory) mkdir tags ;;
    fifo) mkfifo tags ;;
    loop) ln -s tags tags ;;
    device) ln -s /dev/zero tags ;;
    unreadable) cp "$tmp/tags.good" tags; chmod 000 tags ;;
    esac
    for args in "--tags good" "good"; do
        # shellcheck disable=SC2086
        timeout 60 "${drop[@]}" "$bin" $args > /dev/null 2> "$tmp/err"
        status=$?
        [ $status = "$want" ] || report "tags $what, $args: status $status, not $want"
        if [ "$message" = - ]; then
            [ -s "$tmp/err" ] && { report "tags $what, $args: a message"; cat "$tmp/err"; }
        else
            grep -q -F -e "$message" "$tmp/err" || { report "tags $what, $args: no message \"$message\""; cat "$tmp/err"; }
        fi
    done
done <<'ROWS'
missing|0|-
directory|1|cannot read ./tags: not a regular file
fifo|1|cannot read ./tags: not a regular file
loop|1|cannot read ./tags: Too many levels of symbolic links
device|1|cannot read ./tags: not a regular file
unreadable|1|cannot read ./tags: Permission denied
ROWS
rm -rf tags
cp "$tmp/tags.good" tags
# Descriptors 0 to 2 and one more, which the run takes for its debug
# stream: none is left for "tags". Others the test inherited are closed.
only_std_fds() {
    local fd
    for fd in /proc/$BASHPID/fd/*; do
        fd=${fd##*/}
        [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
}
for args in "--tags good" "good"; do
    # shellcheck disable=SC2086
    ( only_std_fds; ulimit -n 4; exec "$bin" $args ) > /dev/null 2> "$tmp/err"
    status=$?
    [ $status = 1 ] || report "ulimit -n 4, $args: status $status"
    grep -q "cannot read ./tags: Too many open files" "$tmp/err" || { report "ulimit -n 4, $args: no message"; cat "$tmp/err"; }
done

# Standard output that takes nothing: the run says so and ends with 1.
# args (standard input is good.c)
while read -r args; do
    # shellcheck disable=SC2086
    "$bin" $args < good.c > /dev/full 2> "$tmp/err"
    status=$?
    [ $status = 1 ] || report "$args > /dev/full: status $status"
    grep -q "write to stdout: No space left on device" "$tmp/err" || { report "$args > /dev/full: no message"; cat "$tmp/err"; }
done <<'ROWS'
--the-tt good.c
--the-tt
--help
-V
--options
-i
--grep good good.c
--file good.c
ROWS

[ $fail = 0 ] && echo "hostile fault cases passed"
exit $fail
