#!/bin/sh
# Builds the kit and runs every test. Exits non-zero on any failure.
#   BUILD_DIR   build directory (default: build)
#   KRV_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${KRV_SANITIZE:-OFF}
JOBS=${JOBS:-$(nproc)}
BUILD_TYPE=RelWithDebInfo
EXTRA=""
# The sanitizer suite is built unoptimised (quicker to compile) and without the benchmarks.
if [ "$SANITIZE" = "ON" ]; then
    BUILD_TYPE=Debug
    EXTRA="-DKRV_BUILD_BENCH=OFF"
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DKRV_SANITIZE="$SANITIZE" $EXTRA
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 300
