#!/usr/bin/env bash
# Shows the program at work on the example tree, in a scratch copy so that
# the repository stays clean.
set -u
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$(dirname "$0")/tree/." "$work/"
cd "$work"
export HOME=$work/.home
mkdir -p "$HOME"
run() { echo; echo "\$ zephyr-elk $*"; "$bin" "$@"; }
# A file changed just before a tags run is read again by the next update
# (a second change within one tick of the clock would not show): the fresh
# copy settles first, so that the update below reads only what it changes.
sleep 0.1
run -V
run --the-tt main.c
echo
run --make-ctags
echo "\$ cat tags"; cat tags
# Keeping tags current: one more function in shapes.c; --update reads that
# file again and keeps the other files' lines.
echo; echo "\$ printf 'int shape_count(void)\\n{\\n\\treturn 2;\\n}\\n' >> shapes.c"
printf 'int shape_count(void)\n{\n\treturn 2;\n}\n' >> shapes.c
run -c --update --verbose
echo "\$ grep shape_count tags"; grep shape_count tags
run --file main.c shapes.c
run --structs shapes.h
run --call-tags
run main
run -u shape_area
run --tags clamp
run --cgrep 'total,+='
run --grep area_sum
run --replace 'clamp(,limit_to(' main.c
grep -n 'limit_to' main.c
echo; echo "\$ zk_indent < shapes.c"; "$(dirname "$bin")/zk_indent" < shapes.c
