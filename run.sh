#!/bin/sh
# Builds what the kit's main job runs, and runs it: the tools, the libraries and the Designer plugin, the
# PLC simulation, and the example operator screen built against the kit installed under BUILD_DIR/kit.
#   BUILD_DIR   build directory (default: build)
#   JOBS        parallel build jobs (default: all processors)
set -e
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS" --target \
    KRVEngine KRVWidgets KRVCustomWidgetsPlugin tablecompile textsheader valuecopy press_plc_sim

# The kit installed as an application's developer installs it, staged inside the build folder (DESTDIR):
# nothing is written outside it, not even into Qt's designer folder.
KIT=$(cd "$BUILD_DIR" && pwd)/kit
rm -rf "$KIT"
DESTDIR=$KIT cmake --install "$BUILD_DIR" --prefix /opt/krv >"$BUILD_DIR/kit-install.log"
./scripts/build-project.sh cmake examples/operator-screen "$BUILD_DIR/operator-screen" "$KIT/opt/krv" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo

exec scripts/main-job.sh "$BUILD_DIR"
