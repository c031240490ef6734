#!/bin/sh
# install.sh BUILD_DIR PREFIX: installs what `cmake --install` lists (binary,
# manual page, completion scripts, docs/record.md) below PREFIX, with the
# binary stripped of its debug information.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR PREFIX" >&2
    exit 2
fi
exec cmake --install "$1" --prefix "$2" --strip
