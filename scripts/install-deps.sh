#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# all of them are present. Uses sudo when not run as root. Before installing it
# says which packages are missing and what each group of them is for.
set -eu

# One group a line: what it is for, then its packages.
GROUPS="build tools (compiler, CMake, Ninja, make, pkg-config, git):g++ cmake ninja-build make pkg-config git
libraries torvan links (JSON, command line, logging, HTTP, Unicode, regular expressions):nlohmann-json3-dev libsimdjson-dev libcli11-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libutf8proc-dev libre2-dev
the test and demo HTTP server (cpp-httplib and what it links):libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
tests and benchmarks (GoogleTest, GoogleMock, Google Benchmark):libgtest-dev libgmock-dev libbenchmark-dev
the Debian package (dpkg-shlibdeps):dpkg-dev
fuzzing, formatting and clang-tidy (clang 14):clang-14 libclang-rt-14-dev clang-format clang-tidy-14
the tests of the zsh and fish completion scripts:zsh fish"

installed() {
    case "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" in
        *"install ok installed"*) return 0 ;;
        *) return 1 ;;
    esac
}

missing=""
report=""
newline='
'
IFS_SAVED=$IFS
IFS=$newline
for group in $GROUPS; do
    purpose=${group%%:*}
    IFS=$IFS_SAVED
    group_missing=""
    for pkg in ${group#*:}; do
        installed "$pkg" || group_missing="$group_missing $pkg"
    done
    IFS=$newline
    if [ -n "$group_missing" ]; then
        missing="$missing$group_missing"
        report="$report  for $purpose:$group_missing$newline"
    fi
done
IFS=$IFS_SAVED

[ -z "$missing" ] && exit 0

printf 'Installing these Debian packages with apt-get:\n%s' "$report" >&2
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
