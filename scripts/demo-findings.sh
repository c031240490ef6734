#!/bin/sh
# demo-findings.sh TORVAN_BIN SERVICE_BIN: starts the sample findings service
# on a free loopback port, links a temporary repository to a project and runs
# the `torvan findings` commands against the service, echoing each command
# before its output. The service is stopped at the end, also on failure.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 TORVAN_BIN SERVICE_BIN" >&2
    exit 2
fi
TORVAN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SERVICE=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$SERVICE" ]; then
    echo "The sample findings service was not built (cpp-httplib missing); skipping." >&2
    exit 0
fi

WORK=$(mktemp -d)
SERVICE_PID=
cleanup() {
    if [ -n "$SERVICE_PID" ]; then
        kill "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A key made up for this run; the service accepts only it.
KEY="demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"

"$SERVICE" --key "$KEY" >"$WORK/port" &
SERVICE_PID=$!
i=0
while [ ! -s "$WORK/port" ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$SERVICE_PID" 2>/dev/null; then
        echo "The sample findings service did not start." >&2
        exit 1
    fi
    sleep 0.05
done
PORT=$(head -n 1 "$WORK/port")

mkdir "$WORK/repo" "$WORK/config"
cd "$WORK/repo"
git init -q .
mkdir .torvan
printf '{\n  "project_id": "42"\n}\n' >.torvan/config.json

# Isolated from the user's own settings; the key is handed over only through
# the environment and never printed.
export XDG_CONFIG_HOME="$WORK/config"
export TORVAN_API_KEY="$KEY"
export TORVAN_API_URL="http://127.0.0.1:$PORT"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
unset TORVAN_PROJECT_ID

. "$HERE/demo-lib.sh"

echo "Sample findings service on 127.0.0.1:$PORT, repository linked to project 42"
echo
run findings list
run findings list --severity error
run findings show drift:42:element:auth-service
run findings list --json
run_expecting 3 "an error finding is listed; a CI job fails here" findings list --fail-on error
run_expecting 2 "a mistyped command, with the nearest name" findings lst
run auth status
