#!/bin/sh
# Installs the built kit under a staging folder (DESTDIR) and checks what lands there: the libraries with their
# versioned SONAMEs, the tools, the public headers in their KRV/ layout and no private one, the Designer plugin
# in Qt's designer folder, the CMake package and the pkg-config file, and no run path into the build tree.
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
leaks=$(grep -rlE '#include *<(modbus/|boost/multiprecision)' "$KIT/include" || true)
[ -z "$leaks" ] || fail "public headers include libmodbus or Boost.Multiprecision: $leaks"

if [ -n "$PLUGIN_DIR" ]; then
    [ -f "$STAGE$PLUGIN_DIR/libKRVCustomWidgetsPlugin.so" ] || fail "plugin not in $PLUGIN_DIR"
fi
for file in KRVConfig.cmake KRVConfigVersion.cmake KRVTargets.cmake; do
    [ -f "$KIT/$LIBDIR/cmake/KRV/$file" ] || fail "$file not installed"
done
[ -f "$KIT/$LIBDIR/pkgconfig/KRVEngine.pc" ] || fail "KRVEngine.pc not installed"

find "$STAGE" -type f | while read -r file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' \n')" = "177ELF" ]; then
        paths=$(readelf -d "$file" | grep -E '\((RPATH|RUNPATH)\)' || true)
        case "$paths" in *"$BUILD"*) fail "$file has a run path into the build tree: $paths" ;; esac
    fi
done
echo "kit installed under $STAGE: $(find "$STAGE" -type f | wc -l) files"
