#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for SECONDS each, all at once,
# on its seeds (fuzz/make-seeds.sh) and a corpus kept in BUILD_DIR/fuzz/corpus.
# Fails when any harness finds a crash, a leak, a time-out (over 10 s for one
# input) or an out-of-memory (over 2 GB); the input that did it is saved in
# BUILD_DIR/fuzz/artifacts/ and its log in BUILD_DIR/fuzz/logs/.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [REALDATA_DIR]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR SECONDS [REALDATA_DIR]}" && pwd)
seconds=${2:?usage: $0 BUILD_DIR SECONDS [REALDATA_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/fuzz

"$here/make-seeds.sh" "$bin/seeds" ${3:+"$3"}
mkdir -p "$bin/corpus" "$bin/artifacts" "$bin/logs"

pids=()
names=()
while read -r name; do
    [ -n "$name" ] || continue
    mkdir -p "$bin/corpus/$name"
    "$bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -dict="$here/json.dict" -artifact_prefix="$bin/artifacts/$name-" -print_final_stats=1 \
        "$bin/corpus/$name" "$bin/seeds/$name" > "$bin/logs/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done < "$bin/fuzzers.txt"

failed=0
for i in "${!pids[@]}"; do
    name=${names[$i]}
    log=$bin/logs/$name.log
    if wait "${pids[$i]}"; then
        result=ok
    else
        result=FAILED
        failed=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpus=$(ls "$bin/corpus/$name" | wc -l)
    printf '%-22s %-6s %10s runs in %ss, corpus %s\n' "$name" "$result" "${runs:-?}" "$seconds" \
        "$corpus"
    if [ "$result" = FAILED ]; then
        grep -E 'ERROR|property failed|runtime error|Test unit written' "$log" | head -5 | sed 's/^/    /'
    fi
done
exit $failed
