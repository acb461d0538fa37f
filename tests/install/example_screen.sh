#!/bin/sh
# The example operator screen, built against the staged kit and run against the press line's PLC simulation:
# its screenshot shows the values the PLC holds, and it prints them.
# Usage: example_screen.sh CMAKE SOURCE_DIR WORK_DIR KIT_PREFIX TABLECOMPILE PLC_SIM [CMAKE_ARG...]
set -eu
CMAKE=$1
SOURCE=$2
WORK=$3
KIT=$4
TABLECOMPILE=$5
PLC_SIM=$6
shift 6
fail() { echo "FAILED: $*" >&2; exit 1; }

sh "$SOURCE/scripts/build-project.sh" "$CMAKE" "$SOURCE/examples/operator-screen" "$WORK/build" "$KIT" "$@"
shown=$(sh "$SOURCE/scripts/operator-screen.sh" "$TABLECOMPILE" "$PLC_SIM" "$WORK/build/operator_screen" "$WORK/run")
echo "$shown"

# The PLC's values (press_plc_sim), as the labels show them in their decimals.
for expected in "oven_temp: 183.4" "pieces_total: 12345" "line_speed: 11.8" "press_force: 447.0" \
                "belt_tension: 13.27" "step_no: 7" "run_seconds: 8130"; do
    echo "$shown" | grep -qxF "$expected" || fail "the screen does not show '$expected'"
done
png=$WORK/run/operator-screen.png
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "$png is no PNG"
[ "$(wc -c <"$png")" -gt 10000 ] || fail "$png is nearly empty"
echo "screenshot: $png"
