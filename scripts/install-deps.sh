#!/bin/sh
# Installs the Debian packages the kit builds and tests with.
# Quick when everything is already there: apt-get runs only for what is missing.
set -e
# The engine's libraries, Boost's headers and program_options (tablecompile), Qt 5 with Svg and the Designer
# interfaces; for the tests GoogleTest, lupdate (qttools5-dev-tools) and python3 with msgpack and libconf
# as independent readers of the engine's files and pymodbus (its client needs serial-asyncio) as an independent
# Modbus client, a German locale; Google Benchmark for bench/; Xvfb and xdotool for the test that runs Qt Designer
# on a display of its own and quits it from the keyboard.
PACKAGES="build-essential cmake pkg-config \
 libconfig++-dev libmsgpack-cxx-dev libjsoncpp-dev libmodbus-dev \
 libboost-dev libboost-program-options-dev \
 qtbase5-dev libqt5svg5-dev qttools5-dev qttools5-dev-tools \
 googletest libgtest-dev libgmock-dev libbenchmark-dev \
 python3 python3-msgpack python3-libconf python3-pymodbus python3-serial-asyncio locales \
 xvfb xdotool"
# The tests run the kit under a non-"C" locale as well.
TEST_LOCALE=de_DE.UTF-8
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# A fresh machine often runs its own package updates at first boot: apt-get waits for their locks, a bounded
# wait. dpkg's lock is waited for by apt-get itself (DPkg::Lock::Timeout); the lock of the package lists is not,
# so a run that fails on a lock is tried again until the same deadline.
LOCK_WAIT_S=${KRV_APT_LOCK_WAIT_S:-600}
apt_get() {
    deadline=$(( $(date +%s) + LOCK_WAIT_S ))
    while :; do
        log=$(mktemp)
        if $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT_S" "$@" 2>"$log"; then
            cat "$log" >&2; rm -f "$log"; return 0
        fi
        cat "$log" >&2
        if ! grep -q "Could not get lock\|Unable to lock" "$log" || [ "$(date +%s)" -ge "$deadline" ]; then
            rm -f "$log"; return 1
        fi
        rm -f "$log"
        echo "install-deps: another package manager holds its lock; waiting" >&2
        sleep 5
    done
}
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends $missing
fi
if ! locale -a 2>/dev/null | grep -qix "de_DE.utf-\{0,1\}8"; then
    $SUDO localedef -i de_DE -c -f UTF-8 "$TEST_LOCALE" ||
        echo "WARNING: could not generate $TEST_LOCALE; the tests that need it are skipped" >&2
fi
