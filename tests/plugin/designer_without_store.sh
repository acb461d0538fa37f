#!/bin/sh
# Qt Designer's form editor, with the kit's plugin, opens a form of bound widgets where no store can be loaded:
# the file dialog is cancelled, no KRV_DB_CONFIG is set and no db.cfg lies in the current folder. Designer
# shows the error box and keeps running: the form is written back whole, its widgets unbound.
# Usage: designer_without_store.sh DESIGNER_FORM PLUGIN SOURCE_FORM WORK_DIR
set -u
FORM_TOOL=$1
PLUGIN=$2
SOURCE=$3
WORK=$4
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1
env -u KRV_DB_CONFIG QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$FORM_TOOL" "$PLUGIN" "$WORK/out.ui" "$SOURCE" >"$WORK/out.log" 2>&1
status=$?
cat "$WORK/out.log"
[ $status -eq 0 ] || fail "Designer's form editor ended with status $status"
grep -q "^dismissed Open DataStore Config File" "$WORK/out.log" || fail "no file dialog asked for the store"
grep -q "^dismissed Fatal Error" "$WORK/out.log" || fail "no error box told that the store cannot be loaded"
grep -q 'class="KRV::Widgets::Label" name="levelLabel"' "$WORK/out.ui" || fail "the form lost its label"
grep -q '<string notr="true">level</string>' "$WORK/out.ui" || fail "the form lost the label's variable name"
[ ! -e "$WORK/db.bin" ] || fail "a backing file was made"
echo "Designer kept the form without a store"
