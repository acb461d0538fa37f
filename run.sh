#!/bin/sh
# Builds the kit and runs its main job.
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -x scripts/main-job.sh ]; then
    exec scripts/main-job.sh "$BUILD_DIR"
fi
echo "Built:"
ls -1 "$BUILD_DIR"/engine/libKRVEngine.so* "$BUILD_DIR"/engine/tablecompile "$BUILD_DIR"/engine/textsheader "$BUILD_DIR"/engine/valuecopy 2>/dev/null || true
