#!/bin/sh
# Configures the kit with every combination of its build options (the five parts, each with no sanitizer,
# with KRV_SANITIZE and with KRV_TSAN), each in a build folder of its own below ROOT, and reports the
# combinations that fail. With --build it also builds each combination whole; give it only a few, as in
#     scripts/check-build-options.sh --build ROOT "BUILD_WIDGETS=OFF BUILD_TESTS=OFF" "BUILD_EXAMPLES=OFF"
# (each word sets KRV_<word>; the options not named keep their defaults).
#   JOBS   parallel build jobs (default: 3)
# Usage: scripts/check-build-options.sh [--build] ROOT [COMBINATION...]
set -u
cd "$(dirname "$0")/.."
BUILD=no
if [ "${1:-}" = "--build" ]; then
    BUILD=yes
    shift
fi
[ $# -ge 1 ] || { echo "Usage: $0 [--build] ROOT [COMBINATION...]" >&2; exit 2; }
ROOT=$1
shift
JOBS=${JOBS:-3}
LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
mkdir -p "$ROOT"

# Every combination, as words KRV_<word> of the options.
all_combinations() {
    for widgets in ON OFF; do for plugin in ON OFF; do for tests in ON OFF; do for bench in ON OFF; do
        for examples in ON OFF; do for sanitizer in none SANITIZE TSAN; do
            line="BUILD_WIDGETS=$widgets BUILD_DESIGNER_PLUGIN=$plugin BUILD_TESTS=$tests BUILD_BENCH=$bench"
            line="$line BUILD_EXAMPLES=$examples"
            [ "$sanitizer" = none ] || line="$line $sanitizer=ON"
            echo "$line"
        done; done
    done; done; done; done
}

failed=0
checked=0
check() {
    combination=$1
    dir=$ROOT/$(echo "$combination" | tr ' =' '_-')
    args=""
    for word in $combination; do
        args="$args -DKRV_$word"
    done
    checked=$((checked + 1))
    rm -rf "$dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug $LAUNCHER $args >"$dir/configure.log" 2>&1; then
        echo "FAILED to configure: $combination (see $dir/configure.log)"
        failed=$((failed + 1))
        return
    fi
    if [ "$BUILD" = yes ]; then
        if ! cmake --build "$dir" -j "$JOBS" >"$dir/build.log" 2>&1; then
            echo "FAILED to build: $combination (see $dir/build.log)"
            failed=$((failed + 1))
            return
        fi
        echo "built: $combination"
    fi
}

if [ $# -gt 0 ]; then
    for combination in "$@"; do
        check "$combination"
    done
else
    all_combinations >"$ROOT/combinations"
    while read -r combination; do
        check "$combination"
    done <"$ROOT/combinations"
fi
echo "$checked combinations, $failed failed"
[ "$failed" -eq 0 ]
