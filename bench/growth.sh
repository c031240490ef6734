#!/bin/sh
# growth.sh TORVAN_BIN MEASURE_RUN [RUNS]
#
# How the cost of reading a checkpoint grows with the shape of its input: each
# case is built with git at size N and at 8 N, and the median time of RUNS runs
# (default 3) of the command is shown for both, with the ratio (8 for growth
# that is linear in the input) and the peak memory of the larger run.
#   sessions  one checkpoint with N sessions (agent telemetry, agent report)
#   models    N commits, each with a checkpoint naming a model of its own
#             (agent report)
#   folders   one checkpoint with N sub-folders besides its session
#             (agent report)
#   doubled   a checkpoint holding a tree that names the same sub-tree twice
#             at every level, depth D and D + 3 (agent telemetry, agent report)
# and the peak memory of agent telemetry and agent doctor on 2,000 sessions
# with tiny transcripts. A peak of 0 MiB marks a run stopped at the limit.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN [RUNS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") RUNS=${3:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com

# fast-import stream of the checkpoint branch: `count` checkpoints, each with
# `sessions` sessions and `folders` extra sub-folders; checkpoint i names
# model-i when `models` is 1.
checkpoint_stream() {  # checkpoint_stream COUNT SESSIONS FOLDERS MODELS
    awk -v count="$1" -v sessions="$2" -v folders="$3" -v models="$4" '
    function file(path, text) {
        printf "M 100644 inline %s\ndata %d\n", path, length(text)
        print text
    }
    # Spread over the 256 shards as random ids are; checkpoint 0 is 000000abcdef.
    function id(i) { return sprintf("%02x%010x", i % 256, 11259375 + i) }
    BEGIN {
        printf "commit refs/heads/entire/checkpoints/v1\n"
        printf "committer Bench <bench@example.com> 1766570000 +0000\ndata 10\nCheckpoint\n"
        for (c = 0; c < count; c++) {
            cid = id(c); folder = substr(cid, 1, 2) "/" substr(cid, 3)
            list = ""
            for (s = 0; s < sessions; s++) {
                list = list (s ? "," : "") sprintf("{\"metadata\":\"/%s/%d/metadata.json\",\"transcript\":\"/%s/%d/full.jsonl\"}", folder, s, folder, s)
                model = models ? "model-" c : "claude-opus-4"
                file(folder "/" s "/metadata.json", sprintf("{\"model\":\"%s\",\"session_id\":\"s-%d\",\"token_usage\":{\"input_tokens\":10,\"output_tokens\":5}}", model, s))
                file(folder "/" s "/full.jsonl", "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{}}]}}")
            }
            for (f = 0; f < folders; f++) {
                file(folder "/extra/" f "/note.txt", "x")
            }
            file(folder "/metadata.json", "{\"cli_version\":\"0.4.0\",\"token_usage\":{\"input_tokens\":0},\"sessions\":[" list "]}")
        }
        printf "\n"
        # main: one commit per checkpoint, each with its trailer.
        for (c = 0; c < count; c++) {
            printf "commit refs/heads/main\ncommitter Bench <bench@example.com> %d +0000\n", 1766570000 + c
            msg = "Change " c "\n\nEntire-Checkpoint: " id(c) "\n"
            printf "data %d\n%s", length(msg), msg
            if (c == 0) {
                printf "M 100644 inline README.md\ndata 2\nx\n"
            }
            printf "\n"
        }
    }'
}

build() {  # build DIR COUNT SESSIONS FOLDERS MODELS
    git init -q "$1"
    checkpoint_stream "$2" "$3" "$4" "$5" | git -C "$1" fast-import --quiet
    git -C "$1" symbolic-ref HEAD refs/heads/main
}

# A checkpoint whose folder holds "x": a tree naming the same sub-tree twice
# at every level, `depth` levels deep (a few dozen objects in all).
build_doubled() {  # build_doubled DIR DEPTH
    build "$1" 1 1 0 0
    tree=$(printf '100644 blob %s\tleaf\n' "$(echo leaf | git -C "$1" hash-object -w --stdin)" |
        git -C "$1" mktree)
    level=0
    while [ "$level" -lt "$2" ]; do
        tree=$(printf '040000 tree %s\ta\n040000 tree %s\tb\n' "$tree" "$tree" | git -C "$1" mktree)
        level=$((level + 1))
    done
    # The first checkpoint's folder, 00/0000abcdef, gets the entry x.
    branch=entire/checkpoints/v1
    folder=$( (git -C "$1" ls-tree "$branch:00/0000abcdef"; printf '040000 tree %s\tx\n' "$tree") |
        git -C "$1" mktree)
    shard=$(printf '040000 tree %s\t0000abcdef\n' "$folder" | git -C "$1" mktree)
    root=$(printf '040000 tree %s\t00\n' "$shard" | git -C "$1" mktree)
    git -C "$1" update-ref "refs/heads/$branch" "$(echo Checkpoint | git -C "$1" commit-tree "$root")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure REPO CMD...: "<median seconds> <peak own KiB of the last run>"; a
# run that passes LIMIT seconds (default 300) is stopped and counts as LIMIT.
measure() {
    repo=$1
    shift
    : > "$WORK/times"
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        if (cd "$repo" && timeout "${LIMIT:-300}" "$MEASURE" "$TORVAN" "$@") 2> "$WORK/one"; then
            tail -1 "$WORK/one" >> "$WORK/times"
        elif [ $? -eq 124 ]; then
            echo "${LIMIT:-300} 0 0 (stopped)" >> "$WORK/times"
        else
            tail -1 "$WORK/one" >> "$WORK/times"
        fi
        i=$((i + 1))
    done
    seconds=$(awk '{ print $1 }' "$WORK/times" | median)
    own=$(tail -1 "$WORK/times" | awk '{ print $3 }')
    echo "$seconds $own"
}

compare() {  # compare LABEL SMALL_REPO LARGE_REPO CMD...
    label=$1 small=$2 large=$3
    shift 3
    a=$(measure "$small" "$@")
    b=$(measure "$large" "$@")
    echo "$a $b" | awk -v label="$label" '{
        printf "%-44s N %7.3f s   8 N %7.3f s   ratio %5.1f   peak %6.1f MiB\n",
               label, $1, $3, ($1 > 0 ? $3 / $1 : 0), $4 / 1024 }'
}

report="agent report --format json --no-progress -j 1"
build "$WORK/s1000" 1 1000 0 0
build "$WORK/s8000" 1 8000 0 0
compare "sessions 1,000 -> 8,000: agent telemetry" "$WORK/s1000" "$WORK/s8000" agent telemetry
build "$WORK/s2000" 1 2000 0 0
build "$WORK/s16000" 1 16000 0 0
# shellcheck disable=SC2086
compare "sessions 2,000 -> 16,000: agent report" "$WORK/s2000" "$WORK/s16000" $report
build "$WORK/m2000" 2000 1 0 1
build "$WORK/m16000" 16000 1 0 1
# shellcheck disable=SC2086
compare "models 2,000 -> 16,000: agent report" "$WORK/m2000" "$WORK/m16000" $report
build "$WORK/f1024" 1 1 1024 0
build "$WORK/f8192" 1 1 8192 0
# shellcheck disable=SC2086
compare "sub-folders 1,024 -> 8,192: agent report" "$WORK/f1024" "$WORK/f8192" $report
build_doubled "$WORK/d12" 12
build_doubled "$WORK/d15" 15
compare "doubled tree depth 12 -> 15: agent telemetry" "$WORK/d12" "$WORK/d15" agent telemetry
# shellcheck disable=SC2086
compare "doubled tree depth 12 -> 15: agent report" "$WORK/d12" "$WORK/d15" $report
build_doubled "$WORK/d21" 21
for command in "agent telemetry" "$report"; do
    # shellcheck disable=SC2086
    set -- $(measure "$WORK/d21" $command)
    printf '%-44s %7.3f s   peak %6.1f MiB\n' "doubled tree depth 21: ${command%% --*}" "$1" "$(echo "$2" | awk '{ print $1 / 1024 }')"
done
for command in "agent telemetry" "agent doctor"; do
    # shellcheck disable=SC2086
    set -- $(measure "$WORK/s2000" $command)
    printf '%-44s %7.3f s   peak %6.1f MiB (target < 64)\n' "2,000 tiny sessions: $command" "$1" "$(echo "$2" | awk '{ print $1 / 1024 }')"
done
