#!/bin/sh
# Qt Designer, headless, with the kit's plugin folder on Qt's plugin path. Passes when Designer loaded the
# plugin and printed no error line about it: neither the plugin loader's "Cannot load library" nor a
# "Designer:" warning naming one of its widgets (a template it cannot read, a class it has already).
# Usage: designer_smoke.sh DESIGNER PLUGINS_DIR PLUGIN_FILE
set -u
[ $# -eq 3 ] || { echo "Usage: $0 DESIGNER PLUGINS_DIR PLUGIN_FILE" >&2; exit 2; }
DESIGNER=$1
PLUGINS=$(cd "$2" && pwd)
PLUGIN=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
WORK=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$WORK"' EXIT
LOG=$WORK/designer.log

# Its own settings folder, so no user's Designer settings take part.
QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$PLUGINS QT_DEBUG_PLUGINS=1 HOME=$WORK XDG_CONFIG_HOME=$WORK \
    XDG_RUNTIME_DIR=$WORK "$DESIGNER" >"$LOG" 2>&1 &
pid=$!

# Designer never quits by itself. It reads the plugin's templates right after loading it, on the same start-up
# path: wait for the load (at most 30 s), give it 3 s more, then stop it.
loaded=""
i=0
while [ $i -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
    if grep -qF "loaded library \"$PLUGIN\"" "$LOG"; then
        loaded=yes
        break
    fi
    sleep 0.1
    i=$((i + 1))
done
[ -n "$loaded" ] && sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAILED: Designer ended by itself" >&2
    cat "$LOG" >&2
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null

errors=$(grep -F -e "Cannot load library \"$PLUGIN\"" "$LOG"; grep -e "^Designer:.*KRV" "$LOG")
if [ -z "$loaded" ] || [ -n "$errors" ]; then
    echo "FAILED: Designer did not load $PLUGIN cleanly" >&2
    [ -n "$errors" ] && echo "$errors" >&2
    [ -z "$loaded" ] && tail -n 40 "$LOG" >&2
    exit 1
fi
echo "Designer loaded $PLUGIN without an error line"
