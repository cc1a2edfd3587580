#!/usr/bin/env bash
# --update against a full run, byte for byte: a tree of a few hundred files
# made from the repository's own sources gets many rounds of random edits,
# deletes, adds, renames, links and touches (also setting a changed file's
# mtime back, which only its ctime tells), and after each round the updated
# tags and call_tags (at -j 1 and -j 3, also with --vim-tags and with -L)
# must equal what a full run over a copy of the tree writes. Given a TREE
# (a real one: a copy is changed, never the tree), the rounds run on it.
# Usage: update_test.sh BINDIR [SEED [TREE [ROUNDS]]]
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
seed=${2:-$RANDOM}
tree=${3:-}
rounds=${4:-12}
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/tree"
RANDOM=$seed
fail=0
say() { echo "FAIL (seed $seed): $*"; fail=1; }

# Four copies of every source file of the repository's tests and example,
# each copy in a directory of its own.
mapfile -t sources < <(cd "$src" && find tests examples -type f \
    \( -name '*.[ch]' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.p[lm]' -o -name '*.py' -o -name '*.rb' \
       -o -name '*.go' -o -name '*.java' -o -name '*.lua' -o -name '*.php' \) | sort)
for copy in 0 1 2 3; do
    [ -n "$tree" ] && break
    for f in "${sources[@]}"; do
        mkdir -p "$tmp/tree/c$copy/$(dirname "$f")"
        cp "$src/$f" "$tmp/tree/c$copy/$f"
    done
done
[ -n "$tree" ] && { cp -a "$tree/." "$tmp/tree/" && rm -f "$tmp/tree/tags"* "$tmp/tree/call_tags"*; }
cd "$tmp/tree"
[ "$(find . -type f | wc -l)" -ge 200 ] || { echo "FAIL: too few files to test with"; exit 1; }

files() { find . -type f \( -name '*.c' -o -name '*.h' -o -name '*.py' -o -name '*.go' -o -name '*.pl' \
    -o -name '*.cpp' -o -name '*.rb' -o -name '*.lua' -o -name '*.java' -o -name '*.php' -o -name '*.pm' \) | sort; }
pick() { local all; mapfile -t all < <(files); echo "${all[RANDOM % ${#all[@]}]}"; }
extension() { echo "${1##*.}"; }
counter=0

# One random change to the tree.
change() {
    local f g stamp
    f=$(pick)
    counter=$((counter + 1))
    case $((RANDOM % 12)) in
    0)  # a new definition at the end
        case $(extension "$f") in
        py) printf 'def added_%d():\n    return 1\n' $counter >> "$f" ;;
        go) printf 'func Added%d() int { return 1 }\n' $counter >> "$f" ;;
        pl|pm) printf 'sub added_%d { return 1; }\n' $counter >> "$f" ;;
        rb|lua) printf 'function added_%d()\nend\n' $counter >> "$f" ;;
        *) printf 'int added_%d(int x)\n{\n\treturn f%d(x);\n}\n' $counter $counter >> "$f" ;;
        esac ;;
    1)  # the same size, in place: only the times tell
        [ -s "$f" ] && printf 'Q' | dd of="$f" bs=1 seek=$((RANDOM % $(stat -c %s "$f"))) conv=notrunc 2>/dev/null ;;
    2)  # the same size in place, and the mtime set back to what it was: only ctime moves
        stamp=$tmp/stamp; touch -r "$f" "$stamp"
        [ -s "$f" ] && printf 'int z;\n' | dd of="$f" bs=1 seek=0 conv=notrunc 2>/dev/null
        touch -r "$stamp" "$f" ;;
    3)  rm -f "$f" ;;
    4)  g=$(pick); cp "$g" "$(dirname "$f")/new$counter.$(extension "$g")" ;;
    5)  mkdir -p "new$counter/deep"; mv "$f" "new$counter/deep/moved$counter.$(extension "$f")" ;;
    6)  g=$(pick); [ "$f" != "$g" ] && mv "$f" "$g" ;;  # over another file
    7)  touch "$f" ;;
    8)  touch -d '2001-02-03 04:05:06' "$f" ;;
    9)  g=$(pick); ln -sf "$g" "link$counter.$(extension "$g")" ;;
    10) g=$(pick); cat "$g" > "$f" ;;  # another file's text, same inode
    11) sed -i 's/return/return /' "$f" ;;  # a new inode
    esac
}

# Runs a full run over a copy of the tree with the same options and
# compares its file with the updated one.
compare() {  # OUTPUT OPTIONS...
    local out=$1; shift
    rm -rf "$tmp/full"
    cp -a . "$tmp/full"
    rm -f "$tmp/full/tags"* "$tmp/full/call_tags"*
    (cd "$tmp/full" && "$bin" "$@" -j 1 > /dev/null 2>&1) || say "full run $* failed"
    cmp -s "$out" "$tmp/full/$out" || { say "round $round: $* --update differs from a full run"; diff "$out" "$tmp/full/$out" | head -5; }
}

list_subset() { files | awk -v s=$RANDOM 'BEGIN { srand(s) } rand() < 0.7' > "$tmp/list"; }
# A listed file that cannot be opened fails a run: the list keeps up with
# the deletes, as a list from a version-control tool would.
list_existing() {
    while IFS= read -r f; do [ -e "$f" ] && printf '%s\n' "$f"; done < "$tmp/list" > "$tmp/list.new"
    mv "$tmp/list.new" "$tmp/list"
}

for variant in plain vim list; do
    case $variant in
    plain) opts=() ;;
    vim) opts=(--vim-tags) ;;
    list) opts=(-L "$tmp/list"); list_subset ;;
    esac
    rm -f tags* call_tags*
    "$bin" -c "${opts[@]}" 2>/dev/null
    "$bin" --call-tags "${opts[@]}" 2>/dev/null
    [ -s tags.stamps ] && [ -s call_tags.stamps ] || say "$variant: a full run wrote no record"
    for round in $(seq 1 "$rounds"); do
        for _ in $(seq $((1 + RANDOM % 5))); do change; done
        [ $variant = list ] && list_existing
        [ $variant = list ] && [ $((RANDOM % 2)) = 0 ] && list_subset
        j=$((RANDOM % 2 ? 1 : 3))
        "$bin" -c --update -j $j "${opts[@]}" > /dev/null 2>&1 || say "round $round: -c --update -j $j failed"
        "$bin" --call-tags --update -j $j "${opts[@]}" > /dev/null 2>&1 || say "round $round: --call-tags --update failed"
        compare tags -c "${opts[@]}"
        compare call_tags --call-tags "${opts[@]}"
    done
done

# With nothing changed, neither file is written again. (A file stamped
# just before a run is read again by the next update, as a change within the
# same tick of the file system's clock would not show in its stamp: the
# pauses below keep the files out of that.)
# The record of a run of several jobs holds every file each worker read,
# from found files and from a list alike.
sleep 0.1
files | while IFS= read -r f; do [ -e "$f" ] && printf '%s\n' "$f"; done > "$tmp/all"
for how in found listed; do
    opts=(); [ $how = listed ] && opts=(-L "$tmp/all")
    "$bin" -c -j 3 "${opts[@]}"
    before=$(stat -c '%y %i' tags tags.stamps)
    said=$("$bin" -c --update --verbose "${opts[@]}" 2>&1)
    [[ $said == *"nothing changed"* ]] || say "$how files, after a run of three jobs: $said"
    [ "$before" = "$(stat -c '%y %i' tags tags.stamps)" ] || say "an update with nothing changed rewrote the files"
done
"$bin" -c

# A file touched, or written again as it was, changes no line: the tags
# file stays, and the record learns the new times.
f=$(pick)
touch "$f"
sleep 0.1
before=$(stat -c '%y %i' tags)
record=$(stat -c '%y' tags.stamps)
"$bin" -c --update
[ "$before" = "$(stat -c '%y %i' tags)" ] || say "touching a file rewrote the tags file"
[ "$record" != "$(stat -c '%y' tags.stamps)" ] || say "touching a file left the record as it was"
compare tags -c
for _ in 1 2 3 4; do g=$(pick); cp -p "$g" "$tmp/copy" && cat "$tmp/copy" > "$g"; done
sleep 0.1
"$bin" -c --update -j 3
[ "$before" = "$(stat -c '%y %i' tags)" ] || say "a file written again as it was rewrote the tags file"
compare tags -c
"$bin" -c --update --verbose 2>&1 | grep -q 'nothing changed' || say "the record did not learn the touched times"
# One file edited, one deleted: only the edited one is read again (with
# the links to it, whose stat is the file's; its lines may stay the same,
# as the text added is C).
names() { find -L . -samefile "$1" 2>/dev/null | wc -l; }
f=$(pick); printf 'int one_more(void) { return 0; }\n' >> "$f"
g=$(pick); [ "$g" = "$f" ] || rm "$g"
sleep 0.1
said=$("$bin" -c --update --verbose 2>&1)
[[ $said == *", $(names "$f") of "*" files read again"* ]] || say "an update read more than the edited file: $said"
compare tags -c
# A file stamped after the run began (here: in the future) is read again
# by every update until its stamp is in the past.
f=$(pick)
touch -d "@$(($(date +%s) + 3600))" "$f"
for _ in 1 2; do
    said=$("$bin" -c --update --verbose 2>&1)
    [[ $said == *", $(names "$f") of "*" files read again"* ]] || say "a file stamped in the future was not read again: $said"
done
touch -d '-1 hour' "$f"
sleep 0.1
"$bin" -c --update
"$bin" -c --update --verbose 2>&1 | grep -q 'nothing changed' || say "a file stamped in the past was read again"
compare tags -c

# With no record, a record of another tags file, or other options, the
# update is a full run.
f=$(pick); printf 'int after_%d(void) { return 0; }\n' 1 >> "$f"
rm tags.stamps
"$bin" -c --update && compare tags -c
[ -s tags.stamps ] || say "a full update wrote no record"
printf 'edited\t./x.c\t1\t; f\n' >> tags
"$bin" -c --update && compare tags -c
"$bin" -c --vim-tags
"$bin" -c --update && compare tags -c
"$bin" -c --update --vim-tags && compare tags -c --vim-tags

# A damaged record is taken for none.
printf 'int after_%d(void) { return 0; }\n' 2 >> "$f"
printf 'garbage' | dd of=tags.stamps bs=1 seek=20 conv=notrunc 2>/dev/null
"$bin" -c --update --vim-tags && compare tags -c --vim-tags

# Under a low open-file limit an update keeps every file whose mode line
# names C++, found or not yet in the record.
mkdir -p "$tmp/bare"
for i in $(seq 1 30); do
    mkdir -p "$tmp/bare/d$i"
    printf '// -*- C++ -*-\nint bare%d(void) { return 1; }\n' $i > "$tmp/bare/d$i/vector"
done
printf 'int a(void) { return 1; }\n' > "$tmp/bare/a.c"
sleep 0.1
(cd "$tmp/bare" && "$bin" -c && sleep 0.1 && printf 'int b(void) { return 1; }\n' >> a.c && sleep 0.1 &&
    ulimit -n 16 && "$bin" -c --update)
[ "$(grep -c '^bare' "$tmp/bare/tags")" = 30 ] || say "an update under ulimit -n 16 lost files: $(grep -c '^bare' "$tmp/bare/tags") of 30"

# A run that replaces a larger tags file keeps no blocks of it past its end
# (room may be set aside for the new file as large as the old one).
head -c 8000000 /dev/zero | tr '\0' 'x' > tags
"$bin" -c && compare tags -c
[ $(($(stat -c '%b * %B' tags))) -le $(($(stat -c %s tags) + 1048576)) ] ||
    say "the tags file holds $(($(stat -c '%b * %B' tags))) bytes of blocks for $(stat -c %s tags) bytes"
exit $fail
