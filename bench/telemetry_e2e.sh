#!/bin/sh
# telemetry_e2e.sh TORVAN_BIN MEASURE_RUN TRANSCRIPT_GENERATOR [RUNS] [MEGABYTES]
#
# Builds a repository whose checkpoint holds a ~100 MB transcript, then compares
# (medians of RUNS runs) `torvan agent telemetry` with the bare git commands it
# must run, issued from the shell in sequence, and reports the peak memory of
# the telemetry run. Targets: time <= 1.05 x the bare commands; peak memory
# <= 64 MiB whatever the transcript's size (its lines are analysed as git
# writes them).
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN TRANSCRIPT_GENERATOR [RUNS] [MEGABYTES]" >&2
    exit 2
fi
. "$(dirname "$0")/bench_env.sh"
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
RUNS=${4:-7} MEGABYTES=${5:-100}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

REPO=$WORK/repo
STAGE=$WORK/stage
mkdir -p "$REPO" "$STAGE/be/nc4a11e2f7/0"
cd "$REPO"
git init -q -b main .

"$GENERATOR" "$MEGABYTES" > "$STAGE/be/nc4a11e2f7/0/full.jsonl"
cat > "$STAGE/be/nc4a11e2f7/metadata.json" <<'JSON'
{"cli_version": "0.8.1", "files_touched": ["a.cpp"],
 "sessions": [{"metadata": "/be/nc4a11e2f7/0/metadata.json", "transcript": "/be/nc4a11e2f7/0/full.jsonl"}],
 "token_usage": {"input_tokens": 10, "output_tokens": 5, "api_call_count": 2}}
JSON
echo '{"session_id": "bench-session", "model": "claude-opus-4-6"}' > "$STAGE/be/nc4a11e2f7/0/metadata.json"
GIT_INDEX_FILE=$WORK/index git --work-tree="$STAGE" add -A .
tree=$(GIT_INDEX_FILE=$WORK/index git write-tree)
git update-ref refs/heads/entire/checkpoints/v1 "$(echo Checkpoint | git commit-tree "$tree")"
empty=$(git mktree < /dev/null)
git update-ref refs/heads/main "$(printf 'Work\n\nEntire-Checkpoint: benc4a11e2f7\n' | git commit-tree "$empty")"
SIZE=$(wc -c < "$STAGE/be/nc4a11e2f7/0/full.jsonl")

B=entire/checkpoints/v1
cat > "$WORK/bare.sh" <<EOF2
git log -1 '--format=%(trailers:key=Entire-Checkpoint,valueonly)' main > /dev/null
git ls-tree --full-tree -r -z $B:be/nc4a11e2f7 > /dev/null
git show $B:be/nc4a11e2f7/metadata.json > /dev/null
git show $B:be/nc4a11e2f7/0/metadata.json > /dev/null
git show $B:be/nc4a11e2f7/metadata.json > /dev/null
git show $B:be/nc4a11e2f7/0/full.jsonl > /dev/null
EOF2
# The same commands with their output read through a pipe, as any program that
# uses the output must receive it (git writes to /dev/null far faster).
sed 's|> /dev/null|\| cat > /dev/null|' "$WORK/bare.sh" > "$WORK/bare_pipe.sh"

"$TORVAN" agent telemetry main > "$WORK/record.json"  # warm the caches, check it works

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$WORK/bare.times"
: > "$WORK/bare_pipe.times"
: > "$WORK/torvan.times"
: > "$WORK/torvan.rss"
i=0
while [ "$i" -lt "$RUNS" ]; do
    "$MEASURE" sh "$WORK/bare.sh" 2>> "$WORK/bare.times"
    "$MEASURE" sh "$WORK/bare_pipe.sh" 2>> "$WORK/bare_pipe.times"
    "$MEASURE" "$TORVAN" agent telemetry main 2> "$WORK/one"
    cut -d' ' -f1 "$WORK/one" >> "$WORK/torvan.times"
    cut -d' ' -f2 "$WORK/one" >> "$WORK/torvan.rss"
    i=$((i + 1))
done

BARE=$(cut -d' ' -f1 "$WORK/bare.times" | median)
PIPE=$(cut -d' ' -f1 "$WORK/bare_pipe.times" | median)
TEL=$(median < "$WORK/torvan.times")
RSS=$(sort -n "$WORK/torvan.rss" | tail -1)
awk -v bare="$BARE" -v pipe="$PIPE" -v tel="$TEL" -v rss="$RSS" -v size="$SIZE" -v runs="$RUNS" 'BEGIN {
    limit = 64 * 1024
    printf "transcript: %.1f MB (%d bytes), %d runs each\n", size / 1e6, size, runs
    printf "bare git commands, output to /dev/null (median): %.3f s\n", bare
    printf "bare git commands, output through a pipe (median): %.3f s\n", pipe
    printf "torvan agent telemetry (median): %.3f s\n", tel
    printf "ratio to the piped commands: %.2f (target <= 1.05); to /dev/null: %.2f\n", tel / pipe, tel / bare
    printf "peak memory of telemetry run: %.1f MiB  limit %.1f MiB\n", rss / 1024, limit / 1024
}'
