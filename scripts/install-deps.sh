#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# all of them are present. Uses sudo when not run as root. zsh and fish are
# there for the tests of their completion scripts.
set -eu

PACKAGES="g++ cmake ninja-build make pkg-config git \
nlohmann-json3-dev libsimdjson-dev libcli11-dev libspdlog-dev libfmt-dev \
libcurl4-openssl-dev libutf8proc-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev \
libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev \
clang-14 libclang-rt-14-dev clang-format clang-tidy-14 \
zsh fish"

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
