# Scratch copies of the trees the script benchmarks read, made once in
# $scratch (set by the script that sources this file).

# copy_tree NAME SOURCE-DIR PATTERN...: the matching files, directories kept.
copy_tree() {
    local name=$1 from=$2; shift 2
    local to="$scratch/$name"
    [ -d "$to" ] && return 0
    [ -d "$from" ] || return 1
    local find_args=() first=1
    for p in "$@"; do
        [ $first = 1 ] || find_args+=(-o)
        find_args+=(-name "$p"); first=0
    done
    mkdir -p "$to"
    (cd "$from" && find -L . -type f \( "${find_args[@]}" \) -print0 | xargs -0 -r cp --parents -L -t "$to")
}

# java_tree: the JDK's sources (openjdk-17-source) in $scratch/java.
java_tree() {
    local to="$scratch/java" zip
    [ -d "$to" ] && return 0
    zip=$(ls /usr/lib/jvm/openjdk-17/lib/src.zip /usr/lib/jvm/java-17-openjdk-*/lib/src.zip 2>/dev/null | head -1)
    [ -n "$zip" ] && command -v unzip >/dev/null || return 1
    mkdir -p "$to" && unzip -q "$zip" '*.java' -d "$to"
}
