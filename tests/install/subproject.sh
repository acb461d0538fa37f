#!/bin/sh
# The kit as a sub-project (add_subdirectory) of an application, configured only: it defines its libraries and
# tools but no test or benchmark, keeps its files in its own folders of the application's build, and stops the
# configuration when the widgets are asked for without Qt 5 (they are not left out silently).
# Usage: subproject.sh CMAKE PARENT_DIR KIT_SOURCE WORK_DIR [CMAKE_ARG...]
set -eu
CMAKE=$1
PARENT=$2
KIT=$3
WORK=$4
shift 4
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK"

configure() {
    dir=$WORK/$1
    shift
    "$CMAKE" -S "$PARENT" -B "$dir" -DKRV_SOURCE_DIR="$KIT" "$@" >"$dir.log" 2>&1
}

configure app "$@" || { cat "$WORK/app.log" >&2; fail "the application with the kit does not configure"; }
targets=$("$CMAKE" --build "$WORK/app" --target help)
for target in KRVEngine KRVWidgets KRVCustomWidgetsPlugin tablecompile application; do
    echo "$targets" | grep -qw "$target" || fail "no target $target"
done
unwanted=$(echo "$targets" | grep -E '(test|bench)_' || true)
[ -z "$unwanted" ] || fail "the sub-project defines tests or benchmarks: $unwanted"
[ -f "$WORK/app/krv/include/KRV/engine.h" ] || fail "the kit's include folder is not in its own build folder"
[ ! -e "$WORK/app/include" ] || fail "the kit wrote into the application's build folder"
[ -z "$(grep -rl --include=CTestTestfile.cmake add_test "$WORK/app")" ] || fail "the sub-project registers tests"

if configure noqt -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON "$@"; then
    fail "asked for the widgets without Qt 5, the configuration went on"
fi
grep -q "Qt5" "$WORK/noqt.log" || { cat "$WORK/noqt.log" >&2; fail "no word of Qt 5 in the error"; }
configure engine -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON -DKRV_BUILD_WIDGETS=OFF -DAPP_WIDGETS=OFF "$@" ||
    { cat "$WORK/engine.log" >&2; fail "the engine alone needs Qt 5"; }
echo "sub-project: libraries and tools only; a missing Qt 5 stops the configuration"
