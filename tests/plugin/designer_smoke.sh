#!/bin/sh
# Qt Designer with the kit's plugin folder on Qt's plugin path, used as the README says: KRV_DB_CONFIG names
# the store, a form of bound widgets is opened, the file dialog is cancelled, the engine's threads run inside
# Designer, and the operator quits Designer with Ctrl+Q. Passes when Designer loaded the plugin and printed
# no error line about it (neither the plugin loader's "Cannot load library" nor a "Designer:" warning naming
# one of its widgets), ran the engine, ended with status 0, and saved the store's texts on the way out.
# Designer runs on a display of its own (Xvfb, no TCP), keys come through xdotool.
# Usage: designer_smoke.sh DESIGNER PLUGINS_DIR PLUGIN_FILE XVFB XDOTOOL
set -u
[ $# -eq 5 ] || { echo "Usage: $0 DESIGNER PLUGINS_DIR PLUGIN_FILE XVFB XDOTOOL" >&2; exit 2; }
DESIGNER=$1
PLUGINS=$(cd "$2" && pwd)
PLUGIN=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
XVFB=$4
XDOTOOL=$5
WORK=$(mktemp -d)
pid=""
xpid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$WORK"' EXIT
LOG=$WORK/designer.log
TEXT="Hello from the panel"

fail() {
    echo "FAILED: $*" >&2
    tail -n 40 "$LOG" >&2
    exit 1
}

# Waits (at most $1 tenths of a second) until the command that follows succeeds, while Designer runs.
wait_for() {
    n=$1
    shift
    while [ "$n" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

# The visible window whose name matches $1.
window() {
    found=$(timeout 10 "$XDOTOOL" search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && echo "$found"
}

# Focuses the window whose name matches $1, then types the keys $2 into it.
press() {
    w=$(window "$1")
    [ -n "$w" ] || return 1
    timeout 10 "$XDOTOOL" windowfocus --sync "$w" && timeout 10 "$XDOTOOL" key --clearmodifiers "$2"
}

cat >"$WORK/plant.cfg" <<EOF
variables = (
  { name = "greeting"; kind = "s"; description = "Greeting"; default = "$TEXT"; },
  { name = "level"; kind = "i32"; description = "Level"; default = 7; min = 0; max = 100; }
);
EOF
cat >"$WORK/screen.ui" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Screen</class>
 <widget class="QWidget" name="Screen">
  <layout class="QVBoxLayout" name="layout">
   <item>
    <widget class="KRV::Widgets::Label" name="greetingLabel">
     <property name="variableName">
      <string notr="true">greeting</string>
     </property>
    </widget>
   </item>
   <item>
    <widget class="KRV::Widgets::ProgressBar" name="levelBar">
     <property name="variableName">
      <string notr="true">level</string>
     </property>
    </widget>
   </item>
  </layout>
 </widget>
 <customwidgets>
  <customwidget>
   <class>KRV::Widgets::Label</class>
   <extends>QLabel</extends>
   <header>KRV/Widgets/Label.h</header>
  </customwidget>
  <customwidget>
   <class>KRV::Widgets::ProgressBar</class>
   <extends>QProgressBar</extends>
   <header>KRV/Widgets/ProgressBar.h</header>
  </customwidget>
 </customwidgets>
 <resources/>
 <connections/>
</ui>
EOF

# Xvfb picks a free display and writes its number once it accepts clients.
"$XVFB" -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$WORK/display" 2>"$WORK/xvfb.log" &
xpid=$!
i=0
while [ $i -lt 100 ] && [ ! -s "$WORK/display" ] && kill -0 "$xpid" 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; echo "FAILED: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(cat "$WORK/display")
export DISPLAY

# Its own settings folder, so no user's Designer settings take part.
(cd "$WORK" && exec env QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH="$PLUGINS" QT_DEBUG_PLUGINS=1 HOME="$WORK" \
    XDG_CONFIG_HOME="$WORK" XDG_RUNTIME_DIR="$WORK" KRV_DB_CONFIG="$WORK/plant.cfg" \
    "$DESIGNER" "$WORK/screen.ui") >"$LOG" 2>&1 &
pid=$!

# The form's first bound widget asks for the configuration: cancelled, the store comes from KRV_DB_CONFIG.
wait_for 600 window '^Open DataStore Config File' || fail "no file dialog asked for the store"
press '^Open DataStore Config File' Escape || fail "could not cancel the file dialog"
wait_for 300 grep -qF "EngineModbusServerWorker::process()" "$LOG" || fail "the engine's threads did not start"
wait_for 300 grep -qF "EngineRemotesWorker::process()" "$LOG" || fail "the engine's threads did not start"
wait_for 300 grep -qF "EngineObserversWorker::process()" "$LOG" || fail "the engine's threads did not start"
# The store's own save on release reports itself; it comes only once the store goes.
! grep -qF "[STRINGS] saved" "$LOG" || fail "the store was released before Designer quit"

wait_for 100 window '^Qt Designer$' || fail "no Designer main window"
press '^Qt Designer$' ctrl+q || fail "could not send Ctrl+Q to Designer"
i=0
while [ $i -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
done
kill -0 "$pid" 2>/dev/null && fail "Designer did not quit within 30 s of Ctrl+Q"
wait "$pid"
status=$?
pid=""

errors=$(grep -F -e "Cannot load library \"$PLUGIN\"" "$LOG"; grep -e "^Designer:.*KRV" "$LOG")
grep -qF "loaded library \"$PLUGIN\"" "$LOG" || fail "Designer did not load $PLUGIN"
[ -z "$errors" ] || fail "Designer did not load $PLUGIN cleanly: $errors"
[ $status -eq 0 ] || fail "Designer quit with status $status"
grep -qF "[STRINGS] saved" "$LOG" || fail "the store was not released on the way out"
grep -qF "$TEXT" "$WORK/plant.str" 2>/dev/null || fail "the store's texts were not saved in plant.str"
echo "Designer loaded $PLUGIN, ran the engine, quit with status 0 and saved the store's texts"
