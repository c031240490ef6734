#!/bin/sh
# refs_bench.sh TORVAN_BIN HISTORY_GENERATOR [OTHER_BIN] CHECKPOINTS...
#
# For each count of checkpoints: generates the same history twice with small
# transcripts (bench/history_generator --small), once with the checkpoints on
# the branch entire/checkpoints/v1 and once each in a ref of its own
# (refs/entire/checkpoints/<last two characters>/<id>, the refs packed as git
# gc leaves them), and times `torvan agent report` (JSON form, no progress
# bar) over both: with --no-cache, then a cached run after one that filled an
# emptied cache. Prints the times and the ratio refs / branch (target at most
# 1.2, first and cached), and whether every run over one history gave the
# same bytes. With OTHER_BIN (a build before a change, say; give a path that
# contains a slash) each history is timed with it too, in the same run.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN HISTORY_GENERATOR [OTHER_BIN] CHECKPOINTS..." >&2
    exit 2
fi
. "$(dirname "$0")/bench_env.sh"
TORVAN=$(absolute "$1") GENERATOR=$(absolute "$2")
shift 2
OTHER=
case "$1" in */*) OTHER=$(absolute "$1"); shift ;; esac
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# seconds BIN TAG REPO ARGS...: the wall time of one report, whose output is
# kept in $WORK/out-TAG-<n> for the comparison of bytes.
RUN=0
seconds() {
    bin=$1 tag=$2 repo=$3
    shift 3
    RUN=$((RUN + 1))
    start=$(date +%s%N)
    "$bin" agent report --repo "$repo" --format json --no-progress "$@" > "$WORK/out-$tag-$RUN"
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000))" | awk '{ printf "%.3f", $1 / 1000 }'
}
# measure BIN NAME: the four times over both histories, and the ratios.
measure() {
    bin=$1 name=$2
    export XDG_CACHE_HOME="$WORK/cache-$name"
    for store in branch refs; do
        first=$(seconds "$bin" "$name-$store" "$WORK/$store" --no-cache)
        "$bin" agent report --clear-cache 2> /dev/null
        "$bin" agent report --repo "$WORK/$store" --format json --no-progress > /dev/null
        cached=$(seconds "$bin" "$name-$store" "$WORK/$store")
        eval "first_$store=\$first cached_$store=\$cached"
    done
    # The transcripts' paths are the only bytes that tell the stores apart.
    same=yes
    for out in "$WORK"/out-"$name"-*; do
        sed 's#"transcript": "[0-9a-f][0-9a-f]/[0-9a-f]*/#"transcript": "#' "$out" |
            cmp -s - "$WORK/reference" || same=NO
    done
    awk -v n="$name" -v fb="$first_branch" -v fr="$first_refs" -v cb="$cached_branch" \
        -v cr="$cached_refs" -v same="$same" -v c="$CHECKPOINTS" 'BEGIN {
        printf "%-8s %7d  %8.2f %8.2f %6.2f   %8.2f %8.2f %6.2f   %s\n",
            n, c, fb, fr, fr / fb, cb, cr, cr / cb, same
    }'
    rm -f "$WORK"/out-"$name"-*
}

printf "%-8s %7s  %8s %8s %6s   %8s %8s %6s   %s\n" build ckpts "first:br" refs ratio \
    "cached:br" refs ratio "same bytes"
for WANTED in "$@"; do
    # About 0.84 new checkpoints per generated commit.
    COMMITS=$((WANTED * 100 / 84))
    for store in branch refs; do
        rm -rf "$WORK/$store"
        git init -q "$WORK/$store"
        option=
        if [ "$store" = refs ]; then option=--refs; fi
        # shellcheck disable=SC2086
        "$GENERATOR" $option --small "$COMMITS" 1 "$WORK/names" |
            git -C "$WORK/$store" fast-import --quiet
        git -C "$WORK/$store" symbolic-ref HEAD refs/heads/main
        git -C "$WORK/$store" pack-refs --all
    done
    CHECKPOINTS=$(git -C "$WORK/refs" for-each-ref refs/entire/checkpoints/ | wc -l)
    "$TORVAN" agent report --repo "$WORK/branch" --format json --no-progress --no-cache |
        sed 's#"transcript": "[0-9a-f][0-9a-f]/[0-9a-f]*/#"transcript": "#' > "$WORK/reference"
    if [ -n "$OTHER" ]; then measure "$OTHER" before; fi
    measure "$TORVAN" after
done
echo "($(nproc) cores; first: --no-cache; cached: a second run over a filled cache)"
