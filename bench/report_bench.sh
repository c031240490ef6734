#!/bin/sh
# report_bench.sh TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS] [OTHER_BIN]
#
# Builds realistic histories of COMMITS (default 300) and twice as many
# commits, then reports medians of RUNS runs (default 5) of
#   - torvan agent report on COMMITS commits (JSON form, no progress bar),
#   - (a) the shell loop of `torvan agent telemetry` over the same commits,
#   - (b) one `git cat-file --batch` pass over every blob the report reads,
#         into a pipe,
# and the peak memory of the report on COMMITS and on 2 x COMMITS commits.
# Targets: report >= 10 x faster than (a), <= 0.25 x (b); peak memory
# <= 128 MiB and the same for both lengths. The report and (b) take turns, run
# by run. With OTHER_BIN (another build, say the one before a change), its
# report on COMMITS commits takes its turn too.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
RUNS=${4:-5} COMMITS=${5:-300} OTHER=${6:+$(absolute "$6")}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
# Every report here reads its checkpoints afresh (--no-cache); the cache has a
# bench of its own (report_cache_bench.sh). The folder keeps the user's cache
# out of it all the same.
export XDG_CACHE_HOME=$WORK/cache

build_history() {  # build_history DIR COMMITS
    git init -q "$1"
    "$GENERATOR" "$2" 1 "$1.names" | git -C "$1" fast-import --quiet
    git -C "$1" symbolic-ref HEAD refs/heads/main
}
build_history "$WORK/short" "$COMMITS"
build_history "$WORK/long" $((COMMITS * 2))
REPO=$WORK/short
BLOB_BYTES=$(git -C "$REPO" cat-file --batch < "$REPO.names" | wc -c)
WITH_TRAILER=$(git -C "$REPO" log --format='%(trailers:key=Entire-Checkpoint,valueonly)' | grep -c . || true)

cat > "$WORK/loop.sh" <<EOF2
cd "$REPO"
for c in \$(git rev-list HEAD); do "$TORVAN" agent telemetry "\$c" > /dev/null 2>&1 || true; done
EOF2
cat > "$WORK/pass.sh" <<EOF2
git -C "$REPO" cat-file --batch < "$REPO.names" | cat > /dev/null
EOF2

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# measure OUT CMD...: one run, its "<seconds> <KiB> <KiB>" line (the last
# measure_run writes, after any warning of the command's own) added to OUT.
measure() {
    out=$1
    shift
    "$MEASURE" "$@" 2> "$WORK/one"
    tail -n 1 "$WORK/one" >> "$out"
}
run_times() {  # run_times OUT CMD...: RUNS runs, "<seconds> <KiB>" lines
    out=$1
    shift
    : > "$out"
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        measure "$out" "$@"
        i=$((i + 1))
    done
}

"$TORVAN" agent report --repo "$REPO" --no-progress --no-cache > /dev/null  # warm the OS caches
: > "$WORK/report"
: > "$WORK/pass"
: > "$WORK/other"
i=0
while [ "$i" -lt "$RUNS" ]; do
    measure "$WORK/pass" sh "$WORK/pass.sh"
    measure "$WORK/report" "$TORVAN" agent report --repo "$REPO" --format json --no-progress --no-cache
    if [ -n "$OTHER" ]; then
        measure "$WORK/other" "$OTHER" agent report --repo "$REPO" --format json --no-progress --no-cache
    fi
    i=$((i + 1))
done
run_times "$WORK/long_report" "$TORVAN" agent report --repo "$WORK/long" --format json --no-progress --no-cache
RUNS_LOOP=$(( RUNS < 3 ? RUNS : 3 ))
RUNS_SAVED=$RUNS RUNS=$RUNS_LOOP
run_times "$WORK/loop" sh "$WORK/loop.sh"
RUNS=$RUNS_SAVED

REPORT=$(cut -d' ' -f1 "$WORK/report" | median)
PASS=$(cut -d' ' -f1 "$WORK/pass" | median)
LOOP=$(cut -d' ' -f1 "$WORK/loop" | median)
# The report's own peak (field 3); field 2 also counts the git children, whose
# mapped pack windows grow with the size of the repository.
RSS_SHORT=$(cut -d' ' -f3 "$WORK/report" | sort -n | tail -1)
RSS_LONG=$(cut -d' ' -f3 "$WORK/long_report" | sort -n | tail -1)
TREE_SHORT=$(cut -d' ' -f2 "$WORK/report" | sort -n | tail -1)
TREE_LONG=$(cut -d' ' -f2 "$WORK/long_report" | sort -n | tail -1)
awk -v report="$REPORT" -v pass="$PASS" -v loop="$LOOP" -v short="$RSS_SHORT" \
    -v long="$RSS_LONG" -v tshort="$TREE_SHORT" -v tlong="$TREE_LONG" -v commits="$COMMITS" -v trailers="$WITH_TRAILER" -v bytes="$BLOB_BYTES" \
    -v runs="$RUNS" -v loopruns="$RUNS_LOOP" -v cores="$(nproc)" 'BEGIN {
    printf "history: %d commits (%d with a trailer), %.1f MiB of blobs read, %d cores\n", commits, trailers, bytes / 1048576, cores
    printf "agent report (median of %d):                 %.3f s\n", runs, report
    printf "(a) loop of agent telemetry (median of %d):  %.3f s   report is %.1f x faster (target >= 10)\n", loopruns, loop, loop / report
    printf "(b) one cat-file --batch pass (median of %d): %.3f s   report takes %.2f x (target <= 0.25)\n", runs, pass, report / pass
    printf "peak memory of the report: %d commits %.1f MiB, %d commits %.1f MiB (target <= 128 MiB, the same)\n", commits, short / 1024, commits * 2, long / 1024
    printf "largest process of the run, git children included: %.1f MiB and %.1f MiB\n", tshort / 1024, tlong / 1024
}'
if [ -n "$OTHER" ]; then
    OTHER_REPORT=$(cut -d' ' -f1 "$WORK/other" | median)
    awk -v other="$OTHER_REPORT" -v pass="$PASS" -v runs="$RUNS" -v name="$OTHER" 'BEGIN {
        printf "%s agent report (median of %d): %.3f s   %.2f x (b)\n", name, runs, other, other / pass
    }'
fi
