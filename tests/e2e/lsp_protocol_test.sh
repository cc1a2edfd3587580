#!/usr/bin/env bash
# Protocol cases of zephyr-elk --lsp (framing, malformed input, wrong
# parameters, empty places, deleted files, replaced tags files, the rebuild
# after a save, the end of the server), in a copy of the example tree.
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "python3 not installed: skipped"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/tree"
cp -a "$src/examples/tree/." "$tmp/tree/"
timeout 300 python3 "$src/tests/e2e/lsp/protocol.py" "$bin" "$tmp/tree"
