#!/bin/sh
# The kit's main job: the three tools on the example plant, then its operator screen.
#   1. tablecompile: the plant's table on PLC 1, and its table after the PLC was replaced (PLC 2), each to
#      a configuration and its compiled twin;
#   2. textsheader: the texts of the PLC 1 configuration as a header of translatable strings;
#   3. valuecopy: the values kept for PLC 1 carried into the store of PLC 2;
#   4. the operator screen (examples/operator-screen, built by run.sh against the installed kit), headless
#      against a simulation of the press line's PLC: a screenshot with the PLC's values.
# Everything is written to a fresh folder under the build directory; examples/ is only read.
# Usage: scripts/main-job.sh BUILD_DIR
set -e
[ $# -eq 1 ] || { echo "Usage: $0 BUILD_DIR" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
TOOLS=$BUILD/engine
EXAMPLES=$ROOT/examples
OUT=$BUILD/main-job

rm -rf "$OUT"
mkdir -p "$OUT/plc1" "$OUT/plc2" "$OUT/logs"

# Runs a tool with its whole output in a log; shows the log and stops when the tool fails.
step() {
    log=$OUT/logs/$1.log
    shift
    if ! "$@" >"$log" 2>&1; then
        echo "FAILED: $*" >&2
        cat "$log" >&2
        exit 1
    fi
}

# Lines of a log that start with one of the words given.
show() {
    log=$OUT/logs/$1.log
    shift
    for word in "$@"; do
        grep -e "^$word" "$log" | sed 's/^/    /' || true
    done
}

echo "== tablecompile: examples/plant.tsv (PLC 1) and examples/plant-newplc.tsv (PLC 2)"
step compile-plc1 "$TOOLS/tablecompile" -C 192.168.10.11 -S 1 "$EXAMPLES/plant.tsv" "$OUT/plc1/plant.cfg" -v
step compile-plc2 "$TOOLS/tablecompile" -C 192.168.10.12 -P 1502 -S 2 "$EXAMPLES/plant-newplc.tsv" \
    "$OUT/plc2/plant.cfg" -v
show compile-plc1 "Added" "DataStore config saved"
show compile-plc2 "Added" "DataStore config saved"
echo "  one variable in each configuration, as written:"
for plc in plc1 plc2; do
    sed -n '/name = "oven_setpoint"/,/notes/p' "$OUT/$plc/plant.cfg" |
        grep -E '(kind|default|max|connection|port|slave|address|decimals|notes) =' |
        sed 's/^ *//' | tr '\n' ' ' | sed "s/^/    $plc: /"
    echo
done

echo
echo "== textsheader: plc1/plant.cfg -> plc1/plant_texts.h"
step texts "$TOOLS/textsheader" "$OUT/plc1/plant.cfg" "$OUT/plc1/plant_texts.h"
echo "  $(grep -c 'QObject::tr(' "$OUT/plc1/plant_texts.h") translatable texts; the start of the header:"
sed -n '1,15p' "$OUT/plc1/plant_texts.h" | sed 's/^/    /'
echo "    ..."
echo "  texts with quotes and line breaks, escaped:"
grep -e 'needs' -e 'Heating' "$OUT/plc1/plant_texts.h" | sed 's/^\t*/    /' 

echo
echo "== valuecopy: plc1/plant.cfg -> plc2/plant.cfg"
step copy "$TOOLS/valuecopy" "$OUT/plc1/plant.cfg" "$OUT/plc2/plant.cfg"
show copy "WARNING" "VARIABLS"
if /usr/bin/python3 -c 'import msgpack' 2>/dev/null; then
    echo "  the values in the two backing files, read from disk:"
    /usr/bin/python3 "$EXAMPLES/show_values.py" "$OUT/plc1/plant.cfg" "$OUT/plc2/plant.cfg" | sed 's/^/    /'
fi

echo
echo "== operator screen: examples/operator-screen/press_line.ui against the simulated PLC of the press line"
SCREEN=$BUILD/operator-screen/operator_screen
if [ ! -x "$SCREEN" ] || [ ! -x "$BUILD/examples/press_plc_sim" ]; then
    echo "FAILED: $SCREEN or the PLC simulation is not built (./run.sh builds them)" >&2
    exit 1
fi
if ! "$ROOT/scripts/operator-screen.sh" "$TOOLS/tablecompile" "$BUILD/examples/press_plc_sim" "$SCREEN" \
        "$OUT/screen" >"$OUT/logs/screen-values.log" 2>"$OUT/logs/screen-failure.log"; then
    cat "$OUT/logs/screen-failure.log" >&2
    exit 1
fi
mv "$OUT/screen/plc.log" "$OUT/screen/compile.log" "$OUT/screen/screen.log" "$OUT/logs/"
rm -f "$OUT/logs/screen-failure.log"
echo "  $(sed -n 's/^press PLC on /the simulated PLC listened on /p' "$OUT/logs/plc.log"); the screen showed:"
sed 's/^/    /' "$OUT/logs/screen-values.log"
echo "  screenshot: $OUT/screen/operator-screen.png"

echo
echo "== made in $OUT:"
(cd "$OUT" && find . -type f ! -path './logs/*' | sort | while read -r f; do
    printf '    %-28s %8s bytes\n' "${f#./}" "$(wc -c <"$f")"
done)
echo "  tool output: $OUT/logs/"
