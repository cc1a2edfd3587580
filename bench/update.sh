#!/usr/bin/env bash
# The update of a tags file against a full run: a full one-job run, then
# --update (one job) after touching one file, after editing one file, after
# deleting one file, and with nothing changed; each with its ratio to the
# full run and, from --verbose, where its time went. The tree is changed
# and put back: give it a copy (cp -a) of the tree to measure.
# Usage: bench/update.sh TREE
set -eu
. "$(dirname "$0")/common.sh"
tree=$(cd "${1:?usage: bench/update.sh TREE}" && pwd)
[ -w "$tree" ] || { echo "bench/update.sh: $tree is not writable: run it on a copy" >&2; exit 1; }
work=$(mktemp -d)
cd "$tree"
export HOME=$work
file=$(find . -name '*.c' -type f -size +1k | head -1)
[ -n "$file" ] || { echo "bench/update.sh: no C file in $tree" >&2; exit 1; }
cp -p "$file" "$work/saved"
# The file goes back as it was, whatever happens.
trap 'cp -p "$work/saved" "$file"; rm -rf "$work"' EXIT

measure "zephyr-elk -c -j 1 (full run)" "$ZK" -c -j 1; full=$SECS
echo "tags: $(stat -c %s tags) bytes, $(wc -l < tags) lines; record: $(stat -c %s tags.stamps) bytes"

# update LABEL: one --update after the change just made, timed, with the
# line --verbose gives on where the time went.
update() {
    local tf out
    tf=$(mktemp)
    sync
    /usr/bin/time -o "$tf" -f "$TIMEFMT" "$ZK" -c --update -j 1 --verbose >/dev/null 2>"$work/verbose" || true
    out=$(tail -1 "$tf")
    rm -f "$tf"
    SECS=${out% *}
    printf '%-44s %8.3f s %9d KiB   full / update: %sx\n' "$1" "$SECS" "${out#* }" "$(ratio "$full" "$SECS")"
    sed 's/^/    /' "$work/verbose"
}

touch "$file"
update "--update after touching $file"
printf '\nint zk_bench_added(void)\n{\n\treturn 0;\n}\n' >> "$file"
update "--update after editing it"
rm "$file"
update "--update after deleting it"
cp -p "$work/saved" "$file"
# A file changed within 50 ms of a run is read again by the next one, as a
# second change in the same tick would not show: settle after a pause.
sleep 0.1
"$ZK" -c --update -j 1
update "--update with nothing changed"
rm -f tags tags.stamps
