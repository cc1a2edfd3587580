#!/usr/bin/env bash
# Recall of the scripting-language tags against universal-ctags: for each
# language and each kind of definition, the share of universal-ctags'
# (name, file) pairs that our "tags" also holds under any kind, and the
# number of our names that hold a blank, '(', '[', '&', ';', "<<", or a
# "self." or "::" prefix where the plain name is meant. Corpora: the
# libraries of bench/scripts.sh (Python, Perl, Go, Java), the Lua and PHP
# sources found on the system, and the small trees in bench/recall_trees.
# Names of universal-ctags that hold those bytes or a quote (M["x"]) are
# left out of the share and counted as refused.
#   usage: bench/script_recall.sh [path/to/zephyr-elk] [language...]
#   ZK_RECALL_MISSES=N prints N missed names per kind.
#   ZK_RECALL_BASE=path/to/older/zephyr-elk also lists the (name, file)
#   pairs that the older program finds and this one no longer does.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/zephyr-elk}")
shift $(($# > 0 ? 1 : 0))
only=" ${*:-} "
scratch=${ZK_RECALL_DIR:-/tmp/zk_recall_$(id -u)}
misses=${ZK_RECALL_MISSES:-0}
base=${ZK_RECALL_BASE:-}
[ -x "$bin" ] || { echo "no program at $bin (build it first)"; exit 1; }
command -v ctags >/dev/null || { echo "universal-ctags is not installed"; exit 1; }
mkdir -p "$scratch"

. "$(dirname "$0")/trees.sh"

# Several source folders of one language in one tree.
copy_many() { # name pattern dir...
    local name=$1 pattern=$2 d i=0; shift 2
    [ -d "$scratch/$name" ] && return 0
    for d in "$@"; do
        [ -d "$d" ] || continue
        i=$((i + 1))
        mkdir -p "$scratch/$name/$i"
        (cd "$d" && find -L . -type f -name "$pattern" -print0 | xargs -0 -r cp --parents -L -t "$scratch/$name/$i")
    done
    [ -d "$scratch/$name" ]
}

# recall NAME CTAGS-LANGUAGE LABEL=KIND[,KIND]...: one row per label.
recall() {
    local name=$1 lang=$2 dir="$scratch/$1"; shift 2
    case "$only" in "  ") ;; *" $lang "*) ;; *) return 0 ;; esac
    (cd "$dir" && rm -f tags && HOME="$scratch" "$bin" --make-ctags >/dev/null 2>&1)
    (cd "$dir" && ctags -R --languages="$lang" --excmd=number --fields=K -f "$scratch/$name.uctags" .)
    if [ -n "$base" ]; then
        (cd "$dir" && cp tags "$scratch/$name.tags" && rm -f tags && HOME="$scratch" "$base" --make-ctags >/dev/null 2>&1 &&
            mv tags "$scratch/$name.base" && mv "$scratch/$name.tags" tags)
        awk -F'\t' -v name="$name" 'FNR == NR { now[$1 SUBSEP $2] = 1; next }
            !/^!_TAG_/ && !(($1 SUBSEP $2) in now) { lost++; if (lost <= 20) print "  lost: " $1 " " $2 ":" $3 }
            END { printf "%-8s %-12s %7d pairs of the older program lost\n", name, "(base)", lost }' \
            "$dir/tags" "$scratch/$name.base"
    fi
    awk -F'\t' -v name="$name" -v lang="$lang" -v groups="$*" -v misses="$misses" '
        function plain(f) { sub(/^\.\//, "", f); return f }
        BEGIN {
            n = split(groups, g, " ")
            for (i = 1; i <= n; i++) {
                split(g[i], kv, "="); label[i] = kv[1]
                m = split(kv[2], ks, ",")
                for (j = 1; j <= m; j++) group_of[ks[j]] = i
            }
        }
        FNR == NR {
            if ($0 ~ /^!_TAG_/) next
            ours[$1 SUBSEP plain($2)] = 1
            t = $1; bad_name = 0
            if (t ~ /[ (\[&;]/ || index(t, "<<")) bad_name = 1
            if (t ~ /^self\./) bad_name = 1
            if (lang != "Perl" && index(t, "::")) bad_name = 1
            if (bad_name) { bad++; if (bad <= 5) bad_example = bad_example " [" t "]" }
            total++
            next
        }
        $0 ~ /^!_TAG_/ { next }
        {
            kind = $NF; i = group_of[kind]
            if (!i) next
            gsub(/\\\\/, "\\", $1)  # universal-ctags writes a backslash doubled
            # A name we may not write (M["x"], a blank) is counted apart.
            if ($1 ~ /[ (\[\]&;"\047]/ || index($1, "<<")) { refused[i]++; next }
            key = $1 SUBSEP plain($2)
            if (key in seen) next
            seen[key] = 1
            want[i]++
            if (key in ours) got[i]++
            else if (missed[i]++ < misses) miss_list[i] = miss_list[i] "  " $1 " " plain($2) ":" $3 "\n"
        }
        END {
            for (i = 1; i <= n; i++) {
                printf "%-8s %-12s %7d %7d %6.1f%%  (%d refused names)\n", name, label[i], want[i], got[i],
                    want[i] ? 100 * got[i] / want[i] : 100, refused[i]
                if (misses) printf "%s", miss_list[i]
            }
            printf "%-8s %-12s %7d tags, %d bad names%s\n", name, "(names)", total, bad, bad_example
        }' "$dir/tags" "$scratch/$name.uctags"
}

printf '%-8s %-12s %7s %7s %7s\n' tree kind uctags found recall
trees=$here/bench/recall_trees
copy_tree python /usr/lib/python3.11 '*.py' && recall python Python function=function,member class=class
copy_tree python_own "$trees/python" '*.py' && recall python_own Python function=function,member class=class
copy_tree perl /usr/share/perl/5.36 '*.pl' '*.pm' && recall perl Perl sub=subroutine package=package
copy_tree perl_own "$trees/perl" '*.pl' '*.pm' && recall perl_own Perl sub=subroutine package=package
go_src=$(ls -d /usr/share/go-*/src /usr/lib/go*/src 2>/dev/null | tail -1)
if [ -n "$go_src" ] && copy_tree go "$go_src" '*.go'; then
    recall go Go func=func type=type,struct,interface,talias
else echo "go: golang-src not installed"; fi
copy_tree go_own "$trees/go" '*.go' && recall go_own Go func=func type=type,struct,interface,talias
if java_tree; then
    recall java Java method=method class=class,annotation interface=interface enum=enum
else echo "java: openjdk-17-source not installed"; fi
copy_tree java_own "$trees/java" '*.java' && recall java_own Java method=method class=class,annotation \
    interface=interface enum=enum
copy_many lua '*.lua' /usr/share/nvim/runtime/lua /usr/share/luajit-2.1.0-beta3 && recall lua Lua function=function
copy_tree lua_own "$trees/lua" '*.lua' && recall lua_own Lua function=function
copy_many php '*.php' /usr/lib/google-cloud-sdk/platform/google_appengine/php /usr/share/php &&
    recall php PHP function=function class=class,trait interface=interface namespace=namespace
copy_tree php_own "$trees/php" '*.php' && recall php_own PHP function=function class=class,trait \
    interface=interface namespace=namespace
copy_many ruby '*.rb' /usr/lib/ruby /usr/share/rubygems-integration /usr/share/nvim/runtime &&
    recall ruby Ruby method=method singleton=singletonMethod class=class module=module
copy_tree ruby_own "$trees/ruby" '*.rb' && recall ruby_own Ruby method=method singleton=singletonMethod \
    class=class module=module
exit 0
