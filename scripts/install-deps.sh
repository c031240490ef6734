#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# all of them are present. Uses sudo when not run as root. Before installing it
# says which packages are missing and what each group of them is for. Then it
# brings the browser test's npm packages (tests/browser, npm ci) when they are
# not there yet: playwright-core, which drives Debian's chromium and downloads
# no browser of its own.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# One group a line: what it is for, then its packages.
GROUPS="build tools (compiler, CMake, Ninja, make, pkg-config, git):g++ cmake ninja-build make pkg-config git
libraries torvan links (JSON, command line, logging, HTTP, Unicode, regular expressions):nlohmann-json3-dev libsimdjson-dev libcli11-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libutf8proc-dev libre2-dev
the databases agent export writes into (SQLite, libpq) and the PostgreSQL server its tests start:libsqlite3-dev libpq-dev postgresql
the test and demo HTTP server (cpp-httplib and what it links):libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
tests and benchmarks (GoogleTest, GoogleMock, Google Benchmark):libgtest-dev libgmock-dev libbenchmark-dev
the Debian package (dpkg-shlibdeps):dpkg-dev
fuzzing, formatting and clang-tidy (clang 14):clang-14 libclang-rt-14-dev clang-format clang-tidy-14
the tests of the zsh and fish completion scripts:zsh fish
the tests of the Markdown report (a GFM renderer):cmark-gfm
the browser test of the html report (Chromium, Node.js):chromium nodejs"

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

# npm comes with some builds of Node.js and as a package of its own with others.
if ! command -v npm >/dev/null 2>&1 && ! installed npm; then
    missing="$missing npm"
    report="$report  for the browser test of the html report (npm): npm$newline"
fi

browser_packages() {
    if [ ! -d "$ROOT/tests/browser/node_modules/playwright-core" ]; then
        echo "Installing the browser test's npm packages (npm ci in tests/browser)" >&2
        npm ci --prefix "$ROOT/tests/browser" --no-audit --no-fund >&2
    fi
}

if [ -z "$missing" ]; then
    browser_packages
    exit 0
fi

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
browser_packages
