#!/bin/sh
# Configures and builds a project of its own against an installed kit (find_package(KRV) through
# CMAKE_PREFIX_PATH), the way an application is built. Its output is in BUILD_DIR/build.log.
# Usage: scripts/build-project.sh CMAKE SOURCE_DIR BUILD_DIR KIT_PREFIX [CMAKE_ARG...]
set -eu
[ $# -ge 4 ] || { echo "Usage: $0 CMAKE SOURCE_DIR BUILD_DIR KIT_PREFIX [CMAKE_ARG...]" >&2; exit 2; }
CMAKE=$1
SOURCE=$2
BUILD=$3
KIT=$4
shift 4
rm -rf "$BUILD"
mkdir -p "$BUILD"
if ! { "$CMAKE" -S "$SOURCE" -B "$BUILD" -DCMAKE_PREFIX_PATH="$KIT" "$@" &&
       "$CMAKE" --build "$BUILD" -j 2; } >"$BUILD/build.log" 2>&1; then
    echo "FAILED: building $SOURCE against $KIT" >&2
    cat "$BUILD/build.log" >&2
    exit 1
fi
