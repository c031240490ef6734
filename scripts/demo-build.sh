#!/usr/bin/env bash
# demo-build.sh BUILD_DIR JOBS LOG: installs what is missing, configures the
# default preset and builds only what the demo runs (torvan and the sample
# findings service) and the manual page that torvan's help points to. The
# whole output goes to LOG; ninja's status shows as one line redrawn in place
# on a terminal (one line per step elsewhere), and LOG is printed when the
# build fails.
set -euo pipefail
build_dir=${1:?usage: $0 BUILD_DIR JOBS LOG}
jobs=${2:?usage: $0 BUILD_DIR JOBS LOG}
log=${3:?usage: $0 BUILD_DIR JOBS LOG}
mkdir -p "$(dirname "$log")"
: >"$log"

in_place=0
columns=80
if [ -t 1 ] && [ "${TERM:-}" != dumb ]; then
    in_place=1
    size=$({ stty size <&1; } 2>/dev/null || true)
    columns=${size#* }
    case $columns in '' | *[!0-9]*) columns=80 ;; esac
fi

# status: ninja's "[3/40] ..." lines, cut to the terminal and redrawn in place.
status() {
    local line shown=0
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case $line in
            \[[0-9]*/[0-9]*\]*)
                if [ "$in_place" -eq 1 ]; then
                    printf '\r\033[K%s' "${line:0:$((columns - 1))}"
                    shown=1
                else
                    printf '%s\n' "$line"
                fi
                ;;
        esac
    done
    if [ "$shown" -eq 1 ]; then
        printf '\r\033[K'
    fi
}

build() {
    ./scripts/install-deps.sh
    cmake --preset default
    local targets=(torvan torvan_docs_files)
    if ninja -C "$build_dir" -t query findings_service >/dev/null 2>&1; then
        targets+=(findings_service)
    fi
    cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
}

echo "Building torvan, its manual page and the sample findings service (full output: $log)"
if ! build 2>&1 | status; then
    cat "$log"
    echo "The build failed; its output is above and in $log." >&2
    exit 1
fi
echo "Built $build_dir/src/torvan; its manual: man $build_dir/src/share/man/torvan.1"
echo
