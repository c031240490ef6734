#!/usr/bin/env bash
# Runs the tool's main jobs on sample data: agent telemetry on a sample
# repository, then the findings commands against a sample findings service.
set -euo pipefail
build_dir=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "$build_dir" && pwd)
torvan="$build_dir/src/torvan"

echo "== Agent telemetry =="
"$here/demo-telemetry.sh" "$torvan" "$build_dir/sample-repo"
echo
echo "== Findings =="
"$here/demo-findings.sh" "$torvan" "$build_dir/demo/findings_service"
