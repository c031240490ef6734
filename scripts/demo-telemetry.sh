#!/bin/sh
# demo-telemetry.sh TORVAN_BIN: builds the sample repository in a temporary
# folder and runs the `torvan agent` commands on its commits, echoing each
# command before its output.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 TORVAN_BIN" >&2
    exit 2
fi
TORVAN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$HERE/make-sample-repo.sh" "$WORK/sample"
cd "$WORK/sample"

. "$HERE/demo-lib.sh"

echo "Sample repository: $WORK/sample"
git log --format='%h %s' main
echo

run agent status
for commit in $(git rev-list main); do
    short=$(git rev-parse --short "$commit")
    echo "# commit $short: $(git log -1 --format=%s "$commit")"
    run agent telemetry "$short"
    run agent session-id "$short"
done
