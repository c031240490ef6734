#!/bin/sh
# report_memory.sh TORVAN_BIN MEASURE_RUN TRANSCRIPT_GENERATOR [CHECKPOINTS] [MEGABYTES] [HUGE_MB] [JOBS...]
#
# Builds a history of CHECKPOINTS (default 8) commits, each linked to a
# checkpoint whose session transcript is about MEGABYTES (default 200) MB, with
# one line of HUGE_MB MB in its middle when HUGE_MB is not 0 (default 0), and
# reports the peak memory of `torvan agent report --no-cache` at each --jobs
# value given (default: the default, 1, 4, 8 and 15), checking each against the
# budget of 256 MiB and its output against the output at --jobs 1. Exits 1 when
# a run passes the budget or its output differs.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN TRANSCRIPT_GENERATOR [CHECKPOINTS] [MEGABYTES] [JOBS...]" >&2
    exit 2
fi
. "$(dirname "$0")/bench_env.sh"
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
CHECKPOINTS=${4:-8} MEGABYTES=${5:-200} HUGE_MB=${6:-0}
shift $(($# < 6 ? $# : 6))
JOBS=${*:-default 1 4 8 15}
BUDGET_MIB=256
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

REPO=$WORK/repo
STAGE=$WORK/stage
mkdir -p "$REPO" "$STAGE"
cd "$REPO"
git init -q -b main .

"$GENERATOR" "$MEGABYTES" > "$WORK/transcript.jsonl"
if [ "$HUGE_MB" != 0 ]; then
    # A tool result of HUGE_MB MB on one line, halfway through.
    half=$(($(wc -l < "$WORK/transcript.jsonl") / 2))
    { head -n "$half" "$WORK/transcript.jsonl"
      printf '{"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"'
      head -c $((HUGE_MB * 1000000)) /dev/zero | tr '\0' 'x'
      printf '"}]}}\n'
      tail -n +$((half + 1)) "$WORK/transcript.jsonl"; } > "$WORK/with_huge.jsonl"
    mv "$WORK/with_huge.jsonl" "$WORK/transcript.jsonl"
fi
commits=""
i=0
while [ "$i" -lt "$CHECKPOINTS" ]; do
    id=$(printf 'be%010x' "$i")
    folder=$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-)
    mkdir -p "$STAGE/$folder/0"
    # A line of its own makes each transcript a blob of its own.
    { cat "$WORK/transcript.jsonl"; printf '{"type":"user","uuid":"%s"}\n' "$id"; } \
        > "$STAGE/$folder/0/full.jsonl"
    cat > "$STAGE/$folder/metadata.json" <<JSON
{"cli_version": "0.8.1", "files_touched": ["a.cpp"],
 "sessions": [{"metadata": "/$folder/0/metadata.json", "transcript": "/$folder/0/full.jsonl"}],
 "token_usage": {"input_tokens": 10, "output_tokens": 5, "api_call_count": 2}}
JSON
    echo '{"session_id": "bench-session", "model": "claude-opus-4-6"}' > "$STAGE/$folder/0/metadata.json"
    commits="$commits $id"
    i=$((i + 1))
done
GIT_INDEX_FILE=$WORK/index git --work-tree="$STAGE" add -A .
tree=$(GIT_INDEX_FILE=$WORK/index git write-tree)
git update-ref refs/heads/entire/checkpoints/v1 "$(echo Checkpoint | git commit-tree "$tree")"
empty=$(git mktree < /dev/null)
head=""
for id in $commits; do
    parent=${head:+-p $head}
    # shellcheck disable=SC2086
    head=$(printf 'Work\n\nEntire-Checkpoint: %s\n' "$id" | git commit-tree $parent "$empty")
done
git update-ref refs/heads/main "$head"
rm -rf "$STAGE"

SIZE=$(wc -c < "$WORK/transcript.jsonl")
printf 'history: %d checkpoints, each a transcript of %.1f MB (a line of %d MB in it); %d cores\n' \
    "$CHECKPOINTS" "$(echo "$SIZE" | awk '{ print $1 / 1e6 }')" "$HUGE_MB" "$(nproc)"
"$TORVAN" agent report --no-cache --json -j 1 main > "$WORK/expected.json"
failed=0
for jobs in $JOBS; do
    if [ "$jobs" = default ]; then
        set -- agent report --no-cache --json main
    else
        set -- agent report --no-cache --json -j "$jobs" main
    fi
    "$MEASURE" "$TORVAN" "$@" 2> "$WORK/one"
    if ! "$TORVAN" "$@" | cmp -s - "$WORK/expected.json"; then
        echo "  --jobs $jobs: the output differs from the output at --jobs 1"
        failed=1
    fi
    # The last line is measure_run's; the report's warnings come before it.
    tail -n 1 "$WORK/one" | awk -v jobs="$jobs" -v budget="$BUDGET_MIB" '{
        own = $3 / 1024
        printf "  --jobs %-7s %6.2f s   peak memory %7.1f MiB (budget %d MiB)%s\n", jobs, $1, own, budget, (own > budget ? "  OVER" : "")
        exit (own > budget)
    }' || failed=1
done
exit "$failed"
