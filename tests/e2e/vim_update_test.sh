#!/usr/bin/env bash
# The update on save of the Vim plugin, in Vim and in Neovim, headless:
# with g:zephyr_elk_update set, saving a source file of a tree with a tags
# file (found upwards) brings tags and call_tags up to date in the
# background; a save during an update asks for exactly one more after it,
# updates of one tree never overlap, a tree without tags and a run without
# the setting start nothing, and a failed update says so.
# Usage: vim_update_test.sh BINDIR
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
src=$(cd "$(dirname "$0")/../.." && pwd)
plugin=$src/editors/vim/plugin/zephyr_elk.vim
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME"
fail=0
say() { echo "FAIL ($editor): $*"; fail=1; }

# The program, slowed down so that a second save comes while it runs, and
# logging when each run starts and ends.
cat > "$tmp/slow" <<EOF
#!/bin/sh
echo "start \$*" >> "$tmp/log"
sleep 0.5
"$bin" "\$@"
status=\$?
echo "end \$*" >> "$tmp/log"
exit \$status
EOF
printf '#!/bin/sh\necho "cannot update: boom" >&2\nexit 3\n' > "$tmp/failing"
chmod +x "$tmp/slow" "$tmp/failing"

# Runs the editor on FILE with the plugin, the given settings and Ex
# commands, then waits for the updates and writes :messages to out.
edit() {  # FILE COMMAND...
    local file=$1; shift
    {
        printf '%s\n' "$@"
        printf 'source %s\n' "$plugin"
        printf 'edit %s\n' "$(printf '%s' "$file" | sed 's/[ ,]/\\&/g')"
        printf '%s\n' "call append('\$', 'int saved_one(void) { return 1; }')" 'write' \
            "call append('\$', 'int saved_two(void) { return clamp(2, 0, 1); }')" 'write' \
            'let n = 0' 'while ZephyrElkUpdates() > 0 && n < 600 | sleep 50m | let n += 1 | endwhile' \
            "redir => g:messages | silent messages | redir END" \
            "call writefile(split(g:messages, \"\\n\"), '$tmp/out')" 'qa!'
    } > "$tmp/script.vim"
    rm -f "$tmp/log" "$tmp/out"
    case $editor in
    vim) timeout 60 vim -u NONE -N -es -S "$tmp/script.vim" < /dev/null > "$tmp/editor.log" 2>&1 ;;
    nvim) timeout 60 nvim --headless -u NONE -i NONE -n -S "$tmp/script.vim" < /dev/null > "$tmp/editor.log" 2>&1 ;;
    esac
    [ -f "$tmp/out" ] || { say "the editor did not finish:"; cat "$tmp/editor.log"; }
}

full_equal() {  # DIR
    rm -rf "$tmp/full"
    cp -a "$1" "$tmp/full"
    (cd "$tmp/full" && rm -f tags* call_tags* && "$bin" -c && "$bin" --call-tags) > /dev/null 2>&1
    cmp -s "$1/tags" "$tmp/full/tags" || say "tags differ from a full run"
    cmp -s "$1/call_tags" "$tmp/full/call_tags" || say "call_tags differ from a full run"
}

ran=0
for editor in vim nvim; do
    command -v $editor > /dev/null || { echo "$editor not installed: its part skipped"; continue; }
    ran=1
    work="$tmp/work, $editor"  # a blank and a comma, which Vim's path lists use
    mkdir -p "$work/sub/deep" "$tmp/bare-$editor"
    cp -r "$src/examples/tree/." "$work/"
    cp "$work/shapes.c" "$work/sub/deep/x.c"
    cp "$work/shapes.c" "$tmp/bare-$editor/x.c"
    (cd "$work" && "$bin" -c && "$bin" --call-tags)

    # Two saves of a file two levels below the tags: the second during the
    # first update, which then runs once more, never at the same time.
    edit "$work/sub/deep/x.c" 'let g:zephyr_elk_update = 1' "let g:zephyr_elk_program = '$tmp/slow'"
    grep -q '^saved_two	./sub/deep/x.c' "$work/tags" || say "tags not updated on save"
    grep -q '^clamp	./sub/deep/x.c	.*by	saved_two$' "$work/call_tags" || say "call_tags not updated on save"
    full_equal "$work"
    want=$(printf '%s\n' 'start -c --update' 'end -c --update' 'start --call-tags --update' 'end --call-tags --update')
    [ "$(cat "$tmp/log")" = "$want"$'\n'"$want" ] || { say "updates not one after another, twice:"; cat "$tmp/log"; }
    grep -q 'Zephyr Elk' "$tmp/out" && { say "a message without a failure:"; cat "$tmp/out"; }

    # No tags file above the file, or the setting off: nothing runs.
    edit "$tmp/bare-$editor/x.c" 'let g:zephyr_elk_update = 1' "let g:zephyr_elk_program = '$tmp/slow'"
    [ -e "$tmp/log" ] && say "an update ran in a tree without tags"
    [ -e "$tmp/bare-$editor/tags" ] && say "a tags file was made where there was none"
    edit "$work/main.c" "let g:zephyr_elk_program = '$tmp/slow'"
    [ -e "$tmp/log" ] && say "an update ran without g:zephyr_elk_update"

    # A failed update says which command failed, where, and why.
    edit "$work/main.c" 'let g:zephyr_elk_update = 1' "let g:zephyr_elk_program = '$tmp/failing'"
    grep -q "Zephyr Elk: $tmp/failing -c --update in $work failed with status 3: cannot update: boom" "$tmp/out" ||
        { say "no message for a failed update:"; cat "$tmp/out"; }
done
[ $ran = 1 ] || echo "neither vim nor nvim installed: test skipped"
exit $fail
