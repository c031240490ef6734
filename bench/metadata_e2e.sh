#!/bin/sh
# metadata_e2e.sh TORVAN_BIN MEASURE_RUN [RUNS] [MEGABYTES]
#
# Builds a repository whose checkpoint has a session metadata.json of about
# MEGABYTES (default 100) MB, most of it a `prompt_attributions` array (as
# Entire wrote before 0.10.1), then compares (medians of RUNS runs)
# `torvan agent telemetry` with the bare git commands it runs, issued from the
# shell with their output read through a pipe, and reports the peak memory of
# the telemetry run. Targets: time <= 1.5 x the bare commands; peak memory
# <= the file + 32 MiB.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN [RUNS] [MEGABYTES]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2")
RUNS=${3:-7} MEGABYTES=${4:-100}
WORK=$(mktemp -d)
# KEEP_WORK=1 keeps the repository for a closer look.
[ -n "${KEEP_WORK:-}" ] && echo "work folder: $WORK" || trap 'rm -rf "$WORK"' EXIT

export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE="@1700000000 +0000" GIT_COMMITTER_DATE="@1700000000 +0000"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C

REPO=$WORK/repo
STAGE=$WORK/stage
F=me/ta4a11e2f7
mkdir -p "$REPO" "$STAGE/$F/0"
cd "$REPO"
git init -q -b main .

# One attribution record per prompt, with text, as the old Entire wrote them.
awk -v target=$((MEGABYTES * 1000000)) 'BEGIN {
    printf "{\"session_id\": \"bench-session\", \"model\": \"claude-opus-4-6\", \"agent\": \"Claude Code\",\n"
    printf " \"initial_attribution\": {\"agent_lines\": 120, \"human_added\": 30, \"agent_percentage\": 80.0},\n"
    printf " \"prompt_attributions\": ["
    size = 0
    for (i = 0; size < target; i++) {
        line = sprintf("%s{\"prompt_index\": %d, \"agent_lines\": %d, \"human_added\": %d, \"files\": [\"src/module_%d/file_%d.cpp\", \"src/module_%d/file_%d.hpp\"], \"prompt\": \"Please refactor the handler so that the retry logic lives in one place and add tests for the timeout path %d\", \"ratio\": %d.%d}", (i ? ", " : ""), i, i % 97, i % 13, i % 50, i, i % 50, i, i, i % 100, i % 10)
        printf "%s", line
        size += length(line)
    }
    printf "],\n \"token_usage\": {\"input_tokens\": 3, \"output_tokens\": 4}}\n"
}' > "$STAGE/$F/0/metadata.json"
cat > "$STAGE/$F/metadata.json" <<JSON
{"cli_version": "0.9.0", "files_touched": ["a.cpp"],
 "sessions": [{"metadata": "/$F/0/metadata.json", "transcript": "/$F/0/full.jsonl"}],
 "token_usage": {"input_tokens": 10, "output_tokens": 5, "api_call_count": 2}}
JSON
printf '%s\n' '{"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan findings list"}}]}}' > "$STAGE/$F/0/full.jsonl"
GIT_INDEX_FILE=$WORK/index git --work-tree="$STAGE" add -A .
tree=$(GIT_INDEX_FILE=$WORK/index git write-tree)
git update-ref refs/heads/entire/checkpoints/v1 "$(echo Checkpoint | git commit-tree "$tree")"
empty=$(git mktree < /dev/null)
git update-ref refs/heads/main "$(printf 'Work\n\nEntire-Checkpoint: meta4a11e2f7\n' | git commit-tree "$empty")"
SIZE=$(wc -c < "$STAGE/$F/0/metadata.json")

B=entire/checkpoints/v1
# The git commands of one `agent telemetry` call, output through a pipe.
cat > "$WORK/bare.sh" <<EOF2
git log -1 '--format=%(trailers:key=Entire-Checkpoint,valueonly)' main | cat > /dev/null
git ls-tree --full-tree -r -z $B:$F | cat > /dev/null
git show $B:$F/metadata.json | cat > /dev/null
git show $B:$F/0/metadata.json | cat > /dev/null
git show $B:$F/metadata.json | cat > /dev/null
git show $B:$F/0/full.jsonl | cat > /dev/null
EOF2

"$TORVAN" agent telemetry main > "$WORK/record.json"  # warm the caches, check it works

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$WORK/bare.times"
: > "$WORK/torvan.times"
i=0
while [ "$i" -lt "$RUNS" ]; do
    "$MEASURE" sh "$WORK/bare.sh" 2>> "$WORK/bare.times"
    "$MEASURE" "$TORVAN" agent telemetry main 2>> "$WORK/torvan.times"
    i=$((i + 1))
done

BARE=$(cut -d' ' -f1 "$WORK/bare.times" | median)
TEL=$(cut -d' ' -f1 "$WORK/torvan.times" | median)
RSS=$(cut -d' ' -f3 "$WORK/torvan.times" | sort -n | tail -1)
awk -v bare="$BARE" -v tel="$TEL" -v rss="$RSS" -v size="$SIZE" -v runs="$RUNS" 'BEGIN {
    limit = size / 1024 + 32 * 1024
    printf "session metadata: %.1f MB (%d bytes), %d runs each\n", size / 1e6, size, runs
    printf "bare git commands, output through a pipe (median): %.3f s\n", bare
    printf "torvan agent telemetry (median): %.3f s   ratio %.2f (target <= 1.5)\n", tel, tel / bare
    printf "peak memory of telemetry run: %.1f MiB  limit %.1f MiB (file + 32 MiB)\n", rss / 1024, limit / 1024
}'
