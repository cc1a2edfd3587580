#!/usr/bin/env bash
# Call trees as deep as the user asks: a chain of functions, each calling the
# next, walked to its end forward and backward. Tens of thousands of levels
# once overflowed the stack and lost the buffered output.
# Usage: nav_deep_chain_test.sh BINDIR
set -u
bin=$1/zephyr-elk
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work" "$tmp/home"
cd "$tmp/work"
export HOME="$tmp/home"
n=60000
awk -v n=$n 'BEGIN {
    for (i = 0; i < n; ++i) printf "int f%d(void)\n{\n\treturn f%d();\n}\n", i, i + 1
    printf "int f%d(void)\n{\n\treturn 0;\n}\n", n
}' > chain.c
"$bin" -c chain.c && "$bin" --call-tags chain.c || { echo "FAIL: tags"; exit 1; }
fail=0

# Without indentation (a digraph) the whole chain, both ways.
out=$("$bin" --dot --depth 1000000 f0) || { echo "FAIL: forward status"; fail=1; }
[ "$(grep -c ' -> ' <<< "$out")" = $n ] || { echo "FAIL: forward edges"; fail=1; }
grep -qx $'\tn'$((n - 1))' -> n'$n';' <<< "$out" || { echo "FAIL: forward last edge"; fail=1; }
out=$("$bin" -u --dot --depth 1000000 f$n) || { echo "FAIL: reverse status"; fail=1; }
[ "$(grep -c ' -> ' <<< "$out")" = $n ] || { echo "FAIL: reverse edges"; fail=1; }
grep -qx $'\tn'$n' -> n'$((n - 1))';' <<< "$out" || { echo "FAIL: reverse last edge"; fail=1; }

# With a tab per level, the lines stay those of the shallow trees.
deep=10000
tabs=$(printf '%*s' $deep '' | tr ' ' '\t')
out=$("$bin" --depth $deep f0 | tail -2)
[ "$out" = "${tabs%?}// $((deep - 1)) // f$((deep - 1))"$'\n'"$tabs// $deep // f$deep" ] || { echo "FAIL: forward lines"; fail=1; }
out=$("$bin" -u --depth $deep f$n | tail -1)
[ "$out" = "$tabs// $deep // f$((n - deep))" ] || { echo "FAIL: reverse lines"; fail=1; }
[ "$("$bin" -u --depth $deep f$n | wc -l)" = $((deep + 1)) ] || { echo "FAIL: reverse line count"; fail=1; }
exit $fail
