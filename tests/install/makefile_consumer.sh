#!/bin/sh
# The widgets of the staged kit used from a plain Makefile through pkg-config alone (KRVWidgets.pc and what it
# requires), then the program run.
# Usage: makefile_consumer.sh PKG_CONFIG CXX MAKEFILE_DIR SOURCE WORK_DIR PC_DIR
set -eu
PKG_CONFIG=$1
CXX=$2
MAKEFILE_DIR=$3
SOURCE=$4
WORK=$5
PC_DIR=$6
rm -rf "$WORK"
mkdir -p "$WORK"
export PKG_CONFIG_PATH="$PC_DIR"
echo "KRVWidgets.pc: $("$PKG_CONFIG" --cflags --libs KRVWidgets)"
make -C "$WORK" -f "$MAKEFILE_DIR/Makefile" PKG_CONFIG="$PKG_CONFIG" CXX="$CXX" SRC="$SOURCE"
# The kit's libraries carry no run path for the application: it finds them as any installed library.
LD_LIBRARY_PATH=$("$PKG_CONFIG" --variable=libdir KRVWidgets) QT_QPA_PLATFORM=offscreen timeout 60 "$WORK/consumer"
