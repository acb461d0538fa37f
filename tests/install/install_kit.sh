#!/bin/sh
# Installs the built kit under a staging folder (DESTDIR) and checks what lands there: the libraries with their
# versioned SONAMEs, the tools, the public headers in their KRV/ layout and no private one, the Designer plugin
# below the prefix (or in the absolute folder chosen for it), the CMake package and the pkg-config files, no
# run path into the build tree, and nothing outside the prefix.
# Usage: install_kit.sh CMAKE BUILD_DIR STAGE PREFIX LIBDIR VERSION [DESIGNER_PLUGIN_DIR]
set -eu
CMAKE=$1
BUILD=$2
STAGE=$3
PREFIX=$4
LIBDIR=$5
VERSION=$6
PLUGIN_DIR=${7:-}
KIT=$STAGE$PREFIX
MAJOR=${VERSION%%.*}
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$STAGE"
mkdir -p "$STAGE"
DESTDIR=$STAGE "$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$STAGE.log" 2>&1 ||
    { cat "$STAGE.log" >&2; fail "cmake --install"; }

soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
for lib in KRVEngine KRVWidgets; do
    file=$KIT/$LIBDIR/lib$lib.so.$VERSION
    [ -f "$file" ] || fail "$file not installed"
    [ "$(soname "$file")" = "lib$lib.so.$MAJOR" ] || fail "lib$lib: SONAME '$(soname "$file")'"
    [ "$(readlink "$KIT/$LIBDIR/lib$lib.so")" = "lib$lib.so.$MAJOR" ] || fail "lib$lib.so is no link to the SONAME"
done
engine=$(ldd "$KIT/$LIBDIR/libKRVWidgets.so.$VERSION" | sed -n 's/.*libKRVEngine[^ ]* => \([^ ]*\) .*/\1/p')
[ "$engine" = "$KIT/$LIBDIR/libKRVEngine.so.$MAJOR" ] || fail "libKRVWidgets does not find the kit's libKRVEngine: '$engine'"
for tool in tablecompile textsheader valuecopy; do
    [ -x "$KIT/bin/$tool" ] || fail "$tool not installed"
done

for header in KRV/engine.h KRV/server.h KRV/value.h KRV/Widgets/Label.h KRV/Widgets/WidgetDataStoreProvider.h \
              KRV/Widgets/EngineRunner.h KRV/Widgets/GraphPlotter/GraphPlotter.h KRV/Widgets/GraphPlotter/DataSet.h \
              KRV/Widgets/GraphPlotter/PolynomialSolver.h; do
    [ -f "$KIT/include/$header" ] || fail "public header $header not installed"
done
for header in KRV/modbus_dynamic_private.h KRV/server_callbacks_private.h KRV/decimal_private.h \
              KRV/config_txt_private.h KRV/datastore_transfer_private.h \
              KRV/Widgets/WidgetFrame.h; do
    [ ! -e "$KIT/include/$header" ] || fail "private header $header installed"
done
private=$(find "$KIT/include" -name '*_private.h')
[ -z "$private" ] || fail "private headers installed: $private"
leaks=$(grep -rlE '#include *<(modbus/|boost/multiprecision|csignal>|signal\.h>|syslog\.h>)' "$KIT/include" || true)
[ -z "$leaks" ] || fail "public headers include libmodbus, Boost.Multiprecision or signal and syslog headers: $leaks"

case "$PLUGIN_DIR" in
    "") ;;
    /*) [ -f "$STAGE$PLUGIN_DIR/libKRVCustomWidgetsPlugin.so" ] || fail "plugin not in $PLUGIN_DIR" ;;
    *) [ -f "$KIT/$PLUGIN_DIR/libKRVCustomWidgetsPlugin.so" ] || fail "plugin not in $PREFIX/$PLUGIN_DIR" ;;
esac
# An install into a prefix writes nothing outside it (an absolute plugin folder is asked for explicitly).
case "$PLUGIN_DIR" in
    /*) ;;
    *)
        outside=$(find "$STAGE" ! -type d | grep -v "^$KIT/" || true)
        [ -z "$outside" ] || fail "installed outside the prefix $PREFIX: $outside"
        ;;
esac
for file in KRVConfig.cmake KRVConfigVersion.cmake KRVTargets.cmake; do
    [ -f "$KIT/$LIBDIR/cmake/KRV/$file" ] || fail "$file not installed"
done
for pc in KRVEngine KRVWidgets; do
    [ -f "$KIT/$LIBDIR/pkgconfig/$pc.pc" ] || fail "$pc.pc not installed"
done

find "$STAGE" -type f | while read -r file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' \n')" = "177ELF" ]; then
        paths=$(readelf -d "$file" | grep -E '\((RPATH|RUNPATH)\)' || true)
        case "$paths" in *"$BUILD"*) fail "$file has a run path into the build tree: $paths" ;; esac
    fi
done
echo "kit installed under $STAGE: $(find "$STAGE" -type f | wc -l) files"
