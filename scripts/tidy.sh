#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy, as errors, over every source
# of the project in BUILD_DIR's compile database, in parallel.
# Usage: scripts/tidy.sh BUILD_DIR [JOBS]
set -eu
build=${1:?usage: $0 BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
echo "== clang-tidy"
# The compile database comes from g++: clang does not know -Wuseless-cast.
run-clang-tidy-14 -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
    "$root/(src|tests|bench|demo)/" > "$build/clang-tidy.log" 2>&1 || {
    sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E -A3 '(warning|error): ' >&2
    echo "clang-tidy found problems (full log: $build/clang-tidy.log)" >&2
    exit 1
}
