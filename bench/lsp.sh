#!/usr/bin/env bash
# The language server over a tree: one scripted session that times each
# request from its write to its answer (median and worst) for definitions,
# references and incoming calls of kfree, outgoing calls of the longest
# function of the largest C file, document symbols of that file (10,000
# lines or more on a kernel), workspace symbol prefixes; then the server's
# resident memory, apart from the pages of the files it maps.
# The tree is left untouched: with both tags files the session runs in it
# (the server writes nothing then), else in a copy made of links to its
# files (cp -as) where the tags files are written first (-j 2).
# Usage: bench/lsp.sh TREE [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
tree=$(cd "${1:?usage: bench/lsp.sh TREE [RUNS]}" && pwd)
runs=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
if [ -e "$tree/tags" ] && [ -e "$tree/call_tags" ]; then
    cd "$tree"
else
    cp -as "$tree/." "$work/tree"
    cd "$work/tree"
    [ -e tags ] || measure "tags (-c -j 2)" "$ZK" -c -j 2
    [ -e call_tags ] || measure "call_tags (--call-tags -j 2)" "$ZK" --call-tags -j 2
fi
python3 "$here/lsp_session.py" "$ZK" "$PWD" "$runs"
