#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for SECONDS each on its seeds
# (fuzz/make-seeds.sh) and a corpus kept in BUILD_DIR/fuzz/corpus: all at
# once, or at most JOBS at a time with -j JOBS (or FUZZ_JOBS=JOBS), each
# harness taking one core. Fails when any harness finds a crash, a leak, a
# time-out (over 10 s for one input) or an out-of-memory (over 2 GB); the input
# that did it is saved in BUILD_DIR/fuzz/artifacts/ and its log in
# BUILD_DIR/fuzz/logs/.
# Usage: fuzz/run.sh [-j JOBS] BUILD_DIR SECONDS [REALDATA_DIR]
set -euo pipefail
usage="usage: $0 [-j JOBS] BUILD_DIR SECONDS [REALDATA_DIR]"
jobs=${FUZZ_JOBS:-0}  # 0: every harness at once
if [ "${1:-}" = -j ]; then
    jobs=${2:?$usage}
    shift 2
fi
case $jobs in
    '' | *[!0-9]*)
        echo "$0: JOBS must be a whole number (0: every harness at once)" >&2
        exit 2
        ;;
esac
build=$(cd "${1:?$usage}" && pwd)
seconds=${2:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/fuzz

"$here/make-seeds.sh" "$bin/seeds" ${3:+"$3"}
mkdir -p "$bin/corpus" "$bin/artifacts" "$bin/logs"

# Each harness's exit status goes to logs/NAME.status, read once all ended.
names=()
running=0
while read -r name; do
    [ -n "$name" ] || continue
    if [ "$jobs" -gt 0 ] && [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    mkdir -p "$bin/corpus/$name"
    rm -f "$bin/logs/$name.status"
    (
        status=0
        "$bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -dict="$here/json.dict" -artifact_prefix="$bin/artifacts/$name-" -print_final_stats=1 \
            "$bin/corpus/$name" "$bin/seeds/$name" > "$bin/logs/$name.log" 2>&1 || status=$?
        echo "$status" > "$bin/logs/$name.status"
    ) &
    running=$((running + 1))
    names+=("$name")
done < "$bin/fuzzers.txt"
wait

failed=0
for name in "${names[@]}"; do
    log=$bin/logs/$name.log
    if [ "$(cat "$bin/logs/$name.status" 2> /dev/null)" = 0 ]; then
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
