#!/bin/sh
# report_shapes.sh MEASURE_RUN CHECKPOINTS MEGABYTES JOBS TORVAN_BIN [TORVAN_BIN...]
#
# The peak memory and time of `torvan agent report --no-cache -j JOBS` over
# histories of CHECKPOINTS commits whose transcripts have the shapes that are
# held whole: a Gemini CLI document spread over lines, of MEGABYTES MB and of
# 60 MB (within the bound of 64 MiB); a first line of MEGABYTES MB that is not
# JSON but opens like a document; MEGABYTES MB with no line break at all. A
# column per binary (say the build before a change and after it), each shape
# built once; the last binary's peak is checked against the budget of 256 MiB
# and its checkpoints must each give a record or be unreadable. Exits 1 when
# it passes the budget, fails, or a checkpoint is read as something else.
set -eu

if [ $# -lt 5 ]; then
    echo "usage: $0 MEASURE_RUN CHECKPOINTS MEGABYTES JOBS TORVAN_BIN [TORVAN_BIN...]" >&2
    exit 2
fi
. "$(dirname "$0")/bench_env.sh"
MEASURE=$(absolute "$1") CHECKPOINTS=$2 MEGABYTES=$3 JOBS=$4
shift 4
BINARIES=""
for bin in "$@"; do
    BINARIES="$BINARIES $(absolute "$bin")"
done
BUDGET_MIB=256
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# `count` copies of the line `text`, fast.
repeat() { yes "$2" | head -n "$1"; }

# A Gemini CLI session of about $1 MB, pretty-printed over lines.
gemini_document() {
    message='    {"type": "gemini", "content": "'$(head -c 900 /dev/zero | tr '\0' 'g')'", "toolCalls": [{"name": "run_shell_command", "args": {"command": "ls"}}]},'
    printf '{\n  "sessionId": "bench",\n  "messages": [\n'
    repeat $(($1 * 1000)) "$message"
    printf '    {"type": "user", "content": "end"}\n  ]\n}\n'
}

# A first line of $1 MB that opens like a document and is not JSON, then lines.
huge_first_line() {
    printf '{"type": "'
    head -c $(($1 * 1000000)) /dev/zero | tr '\0' 'x'
    printf '\n'
    repeat 100 '{"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{}}]}}'
}

# $1 MB without a line break.
no_line_break() { head -c $(($1 * 1000000)) /dev/zero | tr '\0' 'x'; }

# A repository in $1 whose CHECKPOINTS checkpoints hold the transcript $2.
build_history() {
    repo=$1 transcript=$2 stage=$WORK/stage
    mkdir -p "$repo" "$stage"
    git -C "$repo" init -q -b main .
    blob=$(git -C "$repo" hash-object -w "$transcript")
    commits="" listing="" i=0
    while [ "$i" -lt "$CHECKPOINTS" ]; do
        id=$(printf 'be%010x' "$i")
        rest=$(echo "$id" | cut -c3-)
        manifest=$(printf '{"cli_version": "0.8.1", "sessions": [{"metadata": "/be/%s/0/metadata.json", "transcript": "/be/%s/0/full.jsonl"}], "token_usage": {"input_tokens": 10, "api_call_count": 1}}' "$rest" "$rest" | git -C "$repo" hash-object -w --stdin)
        meta=$(echo '{"session_id": "bench", "model": "gemini-2.5-pro"}' | git -C "$repo" hash-object -w --stdin)
        session=$(printf '100644 blob %s\tfull.jsonl\n100644 blob %s\tmetadata.json\n' "$blob" "$meta" | git -C "$repo" mktree)
        folder=$(printf '040000 tree %s\t0\n100644 blob %s\tmetadata.json\n' "$session" "$manifest" | git -C "$repo" mktree)
        listing="$listing$(printf '040000 tree %s\t%s' "$folder" "$rest")
"
        commits="$commits $id"
        i=$((i + 1))
    done
    shard=$(printf '%s' "$listing" | git -C "$repo" mktree)
    root=$(printf '040000 tree %s\tbe\n' "$shard" | git -C "$repo" mktree)
    git -C "$repo" update-ref refs/heads/entire/checkpoints/v1 "$(echo Checkpoint | git -C "$repo" commit-tree "$root")"
    empty=$(git -C "$repo" mktree < /dev/null)
    head=""
    for id in $commits; do
        parent=${head:+-p $head}
        # shellcheck disable=SC2086
        head=$(printf 'Work\n\nEntire-Checkpoint: %s\n' "$id" | git -C "$repo" commit-tree $parent "$empty")
    done
    git -C "$repo" update-ref refs/heads/main "$head"
    rm -rf "$stage"
}

printf '%d checkpoints a shape, --jobs %s, %d cores; peak memory (MiB) and time (s) per binary:\n' \
    "$CHECKPOINTS" "$JOBS" "$(nproc)"
failed=0
for shape in document:"$MEGABYTES" document:60 first-line:"$MEGABYTES" no-break:"$MEGABYTES"; do
    name=${shape%%:*} mb=${shape#*:}
    case $name in
        document) gemini_document "$mb" > "$WORK/transcript" ;;
        first-line) huge_first_line "$mb" > "$WORK/transcript" ;;
        no-break) no_line_break "$mb" > "$WORK/transcript" ;;
    esac
    rm -rf "$WORK/repo"
    build_history "$WORK/repo" "$WORK/transcript"
    rm -f "$WORK/transcript"
    printf '  %-12s %5d MB' "$name" "$mb"
    for bin in $BINARIES; do
        status=0
        (cd "$WORK/repo" && "$MEASURE" "$bin" agent report --no-cache --no-cost --format jsonl --no-progress \
            -j "$JOBS" main 2> "$WORK/err") || status=$?
        tail -n 1 "$WORK/err" > "$WORK/one"
        awk -v status="$status" '{ printf "   %8.1f MiB %6.2f s%s", $3 / 1024, $1, (status == 0 ? "" : " (exit " status ")") }' "$WORK/one"
        last_bin=$bin last_status=$status
    done
    # What the last binary made of the checkpoints: records by agent, or unreadable.
    (cd "$WORK/repo" && "$last_bin" agent report --no-cache --no-cost --format jsonl --no-progress \
        -j "$JOBS" main > "$WORK/out" 2> /dev/null) || true
    summary=$(sed 's/.*"sessions":\[{"agent":"\([^"]*\)".*/agent \1/; s/.*"reason":"unreadable".*/unreadable/' "$WORK/out" |
        sort | uniq -c | awk '{ c = $1; $1 = ""; printf "%s%d x%s", (NR > 1 ? ", " : ""), c, $0 }')
    printf '   [%s]\n' "$summary"
    own=$(awk '{ print int($3 / 1024) }' "$WORK/one")
    if [ "$last_status" != 0 ] || [ "$own" -gt "$BUDGET_MIB" ]; then
        echo "    $last_bin: exit $last_status, $own MiB (budget $BUDGET_MIB MiB)"
        failed=1
    fi
    if [ "$name" = document ] && grep -q '"sessions":\[{"agent":"Claude Code"' "$WORK/out"; then
        echo "    $last_bin: a checkpoint was read as another format"
        failed=1
    fi
done
exit "$failed"
