#!/usr/bin/env bash
# Searches spread over several worker processes that share one pipe: the
# same lines as with one job, every line whole whatever its length, and a
# worker that cannot write its results fails the run.
set -u
bin=$1/zephyr-elk
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/tree"
cd "$tmp/tree"
# Lines of up to 3000 bytes, so that whole lines fill the pipe unevenly.
awk 'BEGIN { for (f = 1; f <= 24; ++f) for (l = 1; l <= 300; ++l)
    printf "int v%d = hit(%d); /* %*s */\n", l, f, (f * 131 + l * 17) % 3000, "" > ("f" f ".c") }'
fail=0
for mode in --grep --cgrep; do
    "$bin" $mode 'hit' f*.c | sort > "$tmp/one"
    [ "$(wc -l < "$tmp/one")" -eq 7200 ] || { echo "$mode -j 1: $(wc -l < "$tmp/one") lines"; fail=1; }
    for jobs in 2 5; do
        "$bin" $mode 'hit' -j $jobs f*.c | cat | sort > "$tmp/many"
        if ! cmp -s "$tmp/one" "$tmp/many"; then
            echo "$mode -j $jobs differs from -j 1:"; diff "$tmp/one" "$tmp/many" | head -5 | cut -c1-120
            fail=1
        fi
    done
done

# Lines far longer than a pipe takes at once: each must come out whole.
mkdir -p "$tmp/long"
cd "$tmp/long"
awk 'BEGIN { for (f = 0; f < 6; ++f) { pad = sprintf("%*s", 60000 + f * 7000, ""); gsub(/ /, substr("abcdef", f + 1, 1), pad)
    for (l = 1; l <= 40; ++l) printf "int long_%d_%d = hit(%s);\n", f, l, pad > ("g" f ".c") } }'
for mode in --grep --cgrep; do
    "$bin" $mode 'hit' -j 4 g*.c | cat > "$tmp/long_out"
    status=${PIPESTATUS[0]}
    [ "$status" = 0 ] || { echo "$mode long lines: status $status"; fail=1; }
    # Every line holds one file's letter only, as long as that file made it.
    bad=$(awk '{ f = substr($0, 2, 1); s = index($0, "hit("); e = index($0, ");"); pad = substr($0, s + 4, e - s - 4)
        n = gsub(substr("abcdef", f + 1, 1), "", pad)
        if (s == 0 || n != 60000 + f * 7000 || pad != "") ++bad } END { print bad + 0 }' "$tmp/long_out")
    [ "$(wc -l < "$tmp/long_out")" = 240 ] || { echo "$mode long lines: $(wc -l < "$tmp/long_out") lines"; fail=1; }
    [ "$bad" = 0 ] || { echo "$mode long lines: $bad lines mixed"; fail=1; }
done

# Results that cannot be written fail the run, with one job or several.
for mode in --grep --cgrep; do
    for jobs in 1 3; do
        err=$("$bin" $mode 'hit' -j $jobs g*.c 2>&1 >/dev/full)
        status=$?
        [ "$status" = 1 ] || { echo "$mode -j $jobs to a full device: status $status"; fail=1; }
        [[ $err == *"No space left on device"* ]] || { echo "$mode -j $jobs to a full device: $err"; fail=1; }
    done
done

# A reader that goes away early (| head) ends the run quietly, of SIGPIPE,
# as grep does: no word from the workers.
for mode in --grep --cgrep; do
    "$bin" $mode 'hit' -j 3 g*.c 2>"$tmp/pipe_err" | head -1 > /dev/null
    status=${PIPESTATUS[0]}
    [ "$status" = 141 ] || { echo "$mode -j 3 | head: status $status"; fail=1; }
    [ ! -s "$tmp/pipe_err" ] || { echo "$mode -j 3 | head: $(head -2 "$tmp/pipe_err")"; fail=1; }
done
exit $fail
