#!/bin/sh
# The example press line's operator screen, headless, against the press line's PLC simulation: the line's
# table is compiled for the simulated PLC, then the screen saves a screenshot showing the PLC's values and
# prints the text of each of its value labels ("name: text").
# Usage: scripts/operator-screen.sh TABLECOMPILE PLC_SIM SCREEN OUT_DIR
#   TABLECOMPILE  the tablecompile tool        PLC_SIM  the press_plc_sim program
#   SCREEN        the operator_screen program  OUT_DIR  for the configuration, the store's files, the
#                                              screenshot operator-screen.png and the logs
set -eu
[ $# -eq 4 ] || { echo "Usage: $0 TABLECOMPILE PLC_SIM SCREEN OUT_DIR" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: the screen runs in its own folder.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
TABLECOMPILE=$(absolute "$1")
PLC_SIM=$(absolute "$2")
SCREEN=$(absolute "$3")
mkdir -p "$4"
OUT=$(cd "$4" && pwd)

# The log exists before the simulation starts: the wait for its port line reads it at once.
: >"$OUT/plc.log"
"$PLC_SIM" --lifetime 120 >>"$OUT/plc.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
port=""
i=0
while [ -z "$port" ] && [ $i -lt 100 ]; do
    port=$(sed -n 's/^press PLC on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$OUT/plc.log")
    [ -n "$port" ] || sleep 0.1
    i=$((i + 1))
done
[ -n "$port" ] || { echo "FAILED: the PLC simulation did not start" >&2; cat "$OUT/plc.log" >&2; exit 1; }

if ! "$TABLECOMPILE" -C 127.0.0.1 -P "$port" -S 1 "$ROOT/examples/plant.tsv" "$OUT/plant.cfg" >"$OUT/compile.log" 2>&1
then
    echo "FAILED: tablecompile" >&2
    cat "$OUT/compile.log" >&2
    exit 1
fi

# The screen finds its LED images in its own folder; its Modbus/TCP server listens on a free local port only.
if ! (cd "$(dirname "$SCREEN")" && QT_QPA_PLATFORM=offscreen timeout 60 "$SCREEN" "$OUT/plant.cfg" \
        --listen 127.0.0.1:0 --screenshot "$OUT/operator-screen.png") >"$OUT/screen.log" 2>&1; then
    echo "FAILED: the operator screen" >&2
    cat "$OUT/screen.log" >&2
    exit 1
fi
grep -E '^[a-z_]+: ' "$OUT/screen.log"
