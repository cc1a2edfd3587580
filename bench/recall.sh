#!/usr/bin/env bash
# Recall and precision of zephyr-elk's C and C++ tags against universal-ctags
# over one tree, as (name, file) pairs. Recall of a kind: the share of the
# pairs universal-ctags gives that kind which our "tags" holds under any
# kind. Precision: the share of our pairs that universal-ctags defines in that
# file under any kind. universal-ctags' "__anon" names are left out, blanks
# are taken out of operator names ("operator ==" is "operator=="), and a
# qualified name of ours counts by its last part (A::B::f is f). Files
# without an extension count when their mode line names C or C++.
# Usage: bench/recall.sh TREE   (KEEP=DIR keeps both tags files and the
# misses and false tags per kind in DIR)
set -eu
. "$(dirname "$0")/common.sh"
tree=$(cd "${1:?usage: bench/recall.sh TREE}" && pwd)
work=${KEEP:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$tree"
# -G reads the editor mode lines of files without an extension, and the
# map adds the template and module extensions that we read as C++.
ctags -R -n -G --langmap=C++:+.tcc.txx.ipp.ixx.cppm --languages=C,C++ --fields=+K -f "$work/uctags" .
HOME=$work "$ZK" --make-ctags -j 2
mv tags "$work/ours"
awk -F'\t' -v out="$work" '
function bare(path) { sub(/^\.\//, "", path); return path }
FNR == 1 { part++ }
/^!/ { next }
part == 1 {
    name = $1; if (name ~ /^__anon/) next
    gsub(/ /, "", name)
    kind = $4
    key = name SUBSEP bare($2)
    defined[key] = 1
    if (!((kind, key) in seen)) { seen[kind, key] = 1; wanted[kind]++; list[kind, wanted[kind]] = key }
    next
}
$2 ~ /\.(py|pl|pm|ph|rb|php|go|java|lua)$/ { next }  # other languages are not compared
{
    name = $1
    if (match(name, /(^|::)operator([^A-Za-z0-9_]|$)/)) sub(/^.*::operator/, "operator", name)
    else sub(/.*::/, "", name)
    gsub(/ /, "", name)
    letter = substr($4, 3, 1)
    key = name SUBSEP bare($2)
    ours[key] = 1
    if (!((letter, key) in mine)) { mine[letter, key] = 1; written[letter]++; mlist[letter, written[letter]] = key }
}
END {
    split("function class struct namespace typedef enum union macro", kinds, " ")
    for (k = 1; k <= 8; k++) {
        kind = kinds[k]; n = wanted[kind] + 0; hit = 0
        for (i = 1; i <= n; i++) {
            key = list[kind, i]
            if (key in ours) hit++
            else { split(key, f, SUBSEP); print f[1] "\t" f[2] > (out "/miss." kind) }
        }
        printf "recall %-10s %6d of %6d  %6.2f %%\n", kind, hit, n, n ? 100 * hit / n : 100
    }
    all = 0; good = 0
    for (key in ours) { all++; if (key in defined) good++ }
    for (lk in mine) {
        split(lk, p, SUBSEP); letter = p[1]; key = p[2] SUBSEP p[3]
        if (!(key in defined)) { bad[letter]++; print p[2] "\t" p[3] > (out "/false." letter) }
    }
    for (letter in written)
        printf "precision %s %6d of %6d  %6.2f %%\n", letter, written[letter] - bad[letter], written[letter],
               100 * (written[letter] - bad[letter]) / written[letter]
    printf "precision all %6d of %6d  %6.2f %%\n", good, all, all ? 100 * good / all : 100
}' "$work/uctags" "$work/ours"
