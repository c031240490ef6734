#!/bin/sh
# demo-telemetry.sh TORVAN_BIN [SAMPLE_DIR]: builds the sample repository and
# runs the `torvan agent` commands on its commits, echoing each command before
# its output. The repository is built afresh in SAMPLE_DIR and stays there for
# trying commands by hand; without SAMPLE_DIR it goes to a temporary folder
# that is removed at the end.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 TORVAN_BIN [SAMPLE_DIR]" >&2
    exit 2
fi
TORVAN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 2 ]; then
    SAMPLE=$2
    # Replaced only when it is a sample repository from an earlier run.
    if [ -e "$SAMPLE" ]; then
        if [ ! -e "$SAMPLE/.git" ]; then
            echo "$SAMPLE exists and is not a sample repository; not replacing it." >&2
            exit 1
        fi
        rm -rf "$SAMPLE"
    fi
    KEEP=1
else
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
    SAMPLE=$WORK/sample
    KEEP=0
fi

"$HERE/make-sample-repo.sh" "$SAMPLE"
SAMPLE=$(cd "$SAMPLE" && pwd)
cd "$SAMPLE"

. "$HERE/demo-lib.sh"

echo "Sample repository: $SAMPLE"
git log --format='%h %s' main
echo

run agent status
for commit in $(git rev-list main); do
    short=$(git rev-parse --short "$commit")
    echo "# commit $short: $(git log -1 --format=%s "$commit")"
    if [ -n "$(git log -1 --format='%(trailers:key=Entire-Checkpoint,valueonly)' "$commit")" ]; then
        run agent telemetry "$short"
        run agent session-id "$short"
    else
        run_expecting 1 "no Entire-Checkpoint trailer, so no checkpoint" agent telemetry "$short"
        run_expecting 1 "no checkpoint, so no session" agent session-id "$short"
    fi
done

echo "# the whole history at once: a summary, then one row per commit"
run agent report
run agent report --commits

# A plain clone copies the branches (the checkpoint branch as origin's copy,
# which is read in place), but not the refs where newer Entire versions keep
# checkpoints: doctor says so and names the fetch that brings them.
CLONE_PARENT=$(mktemp -d)
trap 'rm -rf "$CLONE_PARENT" ${WORK:+"$WORK"}' EXIT
git clone -q "$SAMPLE" "$CLONE_PARENT/clone"
cd "$CLONE_PARENT/clone"
echo "# in a plain clone (git clone $SAMPLE), the newest commit's checkpoint is missing"
run_expecting 1 "the checkpoint's ref is not in the clone" agent doctor
cd "$SAMPLE"

if [ "$KEEP" -eq 1 ]; then
    echo "The sample repository stays in $SAMPLE; try: cd $SAMPLE && $TORVAN agent telemetry HEAD~1"
else
    echo "The sample repository was temporary; $HERE/make-sample-repo.sh DIR builds it again."
fi
