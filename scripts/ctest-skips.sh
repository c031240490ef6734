#!/bin/sh
# Prints each test of the last CTest run in BUILD_DIR that was skipped, with the
# reason it gave (GTEST_SKIP's message). CTest itself shows only "Skipped".
# Usage: scripts/ctest-skips.sh BUILD_DIR
set -eu
log="${1:?usage: $0 BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; in_reason = 0; next }
    /^\[  SKIPPED \] / { in_reason = 0; next }
    in_reason { reason = reason (reason == "" ? "" : " ") $0; next }
    /: Skipped$/ { in_reason = 1; next }
    /^Skip regular expression found in output/ {
        printf "skipped: %s: %s\n", name, (reason == "" ? "(no reason given)" : reason)
    }
' "$log"
