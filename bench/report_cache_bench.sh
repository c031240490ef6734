#!/bin/sh
# report_cache_bench.sh TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS] [OTHER_BIN]
#
# Builds a realistic history of COMMITS (default 5000) commits, then RUNS
# times (default 3): empties the report cache, runs `torvan agent report`
# (JSON form, no progress bar) once to fill it and once more over the same,
# unchanged history. Reports the medians of both, their ratio, that both
# outputs are the same bytes, and the size of the cache. Target: the second
# run at least 10 x faster than the first. With OTHER_BIN (another build, say
# the one before a change), each round measures it too, on the same history
# and in turn with TORVAN_BIN, each with a cache of its own.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
RUNS=${4:-3} COMMITS=${5:-5000} OTHER=${6:+$(absolute "$6")}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export XDG_CACHE_HOME=$WORK/cache

REPO=$WORK/repo
git init -q "$REPO"
"$GENERATOR" "$COMMITS" 1 "$REPO.names" | git -C "$REPO" fast-import --quiet
git -C "$REPO" symbolic-ref HEAD refs/heads/main

# prepare BIN TAG: the output without the cache to compare with (which also
# warms the OS caches), and empty lists of times; each build has its own cache.
prepare() {
    export XDG_CACHE_HOME="$WORK/cache-$2"
    "$1" agent report --repo "$REPO" --format json --no-progress --no-cache > "$WORK/fresh-$2.json"
    : > "$WORK/first-$2"
    : > "$WORK/second-$2"
}
one_round() {  # one_round BIN TAG
    export XDG_CACHE_HOME="$WORK/cache-$2"
    "$1" agent report --clear-cache 2> /dev/null
    # Only measure_run's line, the last: the report's warnings come before it.
    "$MEASURE" "$1" agent report --repo "$REPO" --format json --no-progress 2> "$WORK/one"
    tail -n 1 "$WORK/one" >> "$WORK/first-$2"
    "$MEASURE" "$1" agent report --repo "$REPO" --format json --no-progress 2> "$WORK/one"
    tail -n 1 "$WORK/one" >> "$WORK/second-$2"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
summary() {  # summary BIN TAG NAME
    export XDG_CACHE_HOME="$WORK/cache-$2"
    "$1" agent report --repo "$REPO" --format json --no-progress > "$WORK/cached-$2.json"
    if cmp -s "$WORK/fresh-$2.json" "$WORK/cached-$2.json"; then SAME=yes; else SAME=NO; fi
    ENTRIES=$(find "$XDG_CACHE_HOME/torvan/records" -type f | wc -l)
    CACHE_KIB=$(du -sk "$XDG_CACHE_HOME/torvan" | cut -f1)
    FIRST=$(cut -d' ' -f1 "$WORK/first-$2" | median)
    SECOND=$(cut -d' ' -f1 "$WORK/second-$2" | median)
    awk -v first="$FIRST" -v second="$SECOND" -v same="$SAME" -v entries="$ENTRIES" \
        -v kib="$CACHE_KIB" -v name="$3" 'BEGIN {
        if (name != "") printf "%s:\n", name
        printf "first report, empty cache:      %.3f s\n", first
        printf "second report, unchanged history: %.3f s   %.1f x faster (target >= 10)\n", second, first / second
        printf "output with the cache the same bytes as with --no-cache: %s\n", same
        printf "cache: %d entries, %.1f MiB on disk\n", entries, kib / 1024
    }'
}

prepare "$TORVAN" this
if [ -n "$OTHER" ]; then prepare "$OTHER" other; fi
i=0
while [ "$i" -lt "$RUNS" ]; do
    if [ -n "$OTHER" ]; then one_round "$OTHER" other; fi
    one_round "$TORVAN" this
    i=$((i + 1))
done
printf "history: %d commits, %d cores; %d runs of each (medians)\n" "$COMMITS" "$(nproc)" "$RUNS"
if [ -n "$OTHER" ]; then
    summary "$OTHER" other "$OTHER"
    summary "$TORVAN" this "$TORVAN"
    if cmp -s "$WORK/fresh-this.json" "$WORK/fresh-other.json"; then
        echo "both builds give the same bytes: yes"
    else
        echo "both builds give the same bytes: NO"
    fi
else
    summary "$TORVAN" this ""
fi
