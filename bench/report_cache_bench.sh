#!/bin/sh
# report_cache_bench.sh TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS]
#
# Builds a realistic history of COMMITS (default 5000) commits, then RUNS
# times (default 3): empties the report cache, runs `torvan agent report`
# (JSON form, no progress bar) once to fill it and once more over the same,
# unchanged history. Reports the medians of both, their ratio, that both
# outputs are the same bytes, and the size of the cache. Target: the second
# run at least 10 x faster than the first.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
RUNS=${4:-3} COMMITS=${5:-5000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export XDG_CACHE_HOME=$WORK/cache

REPO=$WORK/repo
git init -q "$REPO"
"$GENERATOR" "$COMMITS" 1 "$REPO.names" | git -C "$REPO" fast-import --quiet
git -C "$REPO" symbolic-ref HEAD refs/heads/main

report() { "$TORVAN" agent report --repo "$REPO" --format json --no-progress "$@"; }
report --no-cache > "$WORK/fresh.json"  # warm the OS caches; the output to compare with

: > "$WORK/first"
: > "$WORK/second"
i=0
while [ "$i" -lt "$RUNS" ]; do
    "$TORVAN" agent report --clear-cache 2> /dev/null
    "$MEASURE" "$TORVAN" agent report --repo "$REPO" --format json --no-progress 2>> "$WORK/first"
    "$MEASURE" "$TORVAN" agent report --repo "$REPO" --format json --no-progress 2>> "$WORK/second"
    i=$((i + 1))
done
report > "$WORK/cached.json"
if cmp -s "$WORK/fresh.json" "$WORK/cached.json"; then SAME=yes; else SAME=NO; fi
ENTRIES=$(find "$XDG_CACHE_HOME/torvan/records" -type f | wc -l)
CACHE_KIB=$(du -sk "$XDG_CACHE_HOME/torvan" | cut -f1)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
FIRST=$(cut -d' ' -f1 "$WORK/first" | median)
SECOND=$(cut -d' ' -f1 "$WORK/second" | median)
awk -v first="$FIRST" -v second="$SECOND" -v commits="$COMMITS" -v runs="$RUNS" \
    -v same="$SAME" -v entries="$ENTRIES" -v kib="$CACHE_KIB" -v cores="$(nproc)" 'BEGIN {
    printf "history: %d commits, %d cores; %d runs of each (medians)\n", commits, cores, runs
    printf "first report, empty cache:      %.3f s\n", first
    printf "second report, unchanged history: %.3f s   %.1f x faster (target >= 10)\n", second, first / second
    printf "output with the cache the same bytes as with --no-cache: %s\n", same
    printf "cache: %d entries, %.1f MiB on disk\n", entries, kib / 1024
}'
