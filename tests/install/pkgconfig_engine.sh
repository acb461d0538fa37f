#!/bin/sh
# A program of the engine alone, compiled and linked with the flags of the staged kit's KRVEngine.pc, then run.
# Usage: pkgconfig_engine.sh PKG_CONFIG CXX SOURCE WORK_DIR PC_DIR
set -eu
PKG_CONFIG=$1
CXX=$2
SOURCE=$3
WORK=$4
PC_DIR=$5
rm -rf "$WORK"
mkdir -p "$WORK"
flags=$(PKG_CONFIG_PATH=$PC_DIR "$PKG_CONFIG" --cflags --libs KRVEngine)
libdir=$(PKG_CONFIG_PATH=$PC_DIR "$PKG_CONFIG" --variable=libdir KRVEngine)
echo "KRVEngine.pc: $flags"
# shellcheck disable=SC2086 # the flags are words
"$CXX" -std=c++17 -Wall -Wextra -Werror "$SOURCE" -o "$WORK/engine_only" $flags
LD_LIBRARY_PATH=$libdir "$WORK/engine_only"
