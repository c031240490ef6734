#!/bin/sh
# html_report_bench.sh TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS] [COLD_RUNS]
#
# Builds a realistic history of COMMITS (default 5000) commits, then reports
# medians of RUNS runs (default 5) of `torvan agent report` in the json form
# and as the html page, taking turns run by run:
#   - with the record cache warm, where the forms themselves are most of the
#     time (a report run again, as people do);
#   - with --no-cache, COLD_RUNS runs (default 3), where reading the
#     checkpoints is.
# and the size of the page. Targets: the page at most 2 MB, and at most 1.2 x
# the json report's time.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS] [COLD_RUNS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
RUNS=${4:-5} COMMITS=${5:-5000} COLD_RUNS=${6:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
# A cache of the bench's own, never the user's.
export XDG_CACHE_HOME=$WORK/cache

REPO=$WORK/history
git init -q "$REPO"
"$GENERATOR" "$COMMITS" 1 "$REPO.names" | git -C "$REPO" fast-import --quiet
git -C "$REPO" symbolic-ref HEAD refs/heads/main

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# turns RUNS OUT_JSON OUT_HTML [OPTION]: the two forms in turn, RUNS times.
turns() {
    : > "$2"
    : > "$3"
    i=0
    while [ "$i" -lt "$1" ]; do
        "$MEASURE" "$TORVAN" agent report --repo "$REPO" --no-progress --format json ${4:+"$4"} 2>> "$2"
        "$MEASURE" "$TORVAN" agent report --repo "$REPO" --no-progress --format html ${4:+"$4"} 2>> "$3"
        i=$((i + 1))
    done
}

# Fills the cache and the OS's page cache.
"$TORVAN" agent report --repo "$REPO" --no-progress --format json > /dev/null
"$TORVAN" agent report --repo "$REPO" --no-progress --format html -o "$WORK/page.html"
PAGE_BYTES=$(wc -c < "$WORK/page.html")
turns "$RUNS" "$WORK/json" "$WORK/html"
turns "$COLD_RUNS" "$WORK/json_cold" "$WORK/html_cold" --no-cache

JSON=$(cut -d' ' -f1 "$WORK/json" | median)
HTML=$(cut -d' ' -f1 "$WORK/html" | median)
JSON_COLD=$(cut -d' ' -f1 "$WORK/json_cold" | median)
HTML_COLD=$(cut -d' ' -f1 "$WORK/html_cold" | median)
awk -v commits="$COMMITS" -v bytes="$PAGE_BYTES" -v json="$JSON" -v html="$HTML" \
    -v json_cold="$JSON_COLD" -v html_cold="$HTML_COLD" -v runs="$RUNS" -v cold="$COLD_RUNS" \
    -v cores="$(nproc)" 'BEGIN {
    printf "history: %d commits, %d cores\n", commits, cores
    printf "html page: %d bytes (%.2f MB; target <= 2 MB)\n", bytes, bytes / 1e6
    printf "cache warm (median of %d):  json %.3f s, html %.3f s: html takes %.2f x (target <= 1.2)\n", runs, json, html, html / json
    printf "--no-cache (median of %d):  json %.3f s, html %.3f s: html takes %.2f x (target <= 1.2)\n", cold, json_cold, html_cold, html_cold / json_cold
}'
