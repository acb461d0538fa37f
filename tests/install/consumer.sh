#!/bin/sh
# A project outside the kit's tree, built against the staged kit with find_package(KRV), then run.
# Usage: consumer.sh CMAKE SOURCE_DIR BUILD_DIR KIT_PREFIX [CMAKE_ARG...]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
sh "$ROOT/scripts/build-project.sh" "$@"
QT_QPA_PLATFORM=offscreen timeout 60 "$3/consumer"
