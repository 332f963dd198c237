#!/bin/sh
# The private Wine prefix of the Wine tests.
#   wine_prefix.sh start PREFIX EXE   boots the prefix once and keeps a Wine
#                                     server up for the tests that follow
#   wine_prefix.sh stop PREFIX        ends that server and every program in it
# Exits 77 (skipped) when wine or the Windows executable is missing, or 1
# when DUDOZIVO_REQUIRE_WINE is set (as CI does, so that the tests cannot be
# skipped there unnoticed).
set -u
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

missing() {
    if [ -n "${DUDOZIVO_REQUIRE_WINE:-}" ]; then
        echo "$1, but DUDOZIVO_REQUIRE_WINE is set"
        exit 1
    fi
    echo "$1"
    exit 77
}

if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    missing "wine is not installed"
fi

case $action in
start)
    exe=$3
    [ -f "$exe" ] || missing "no Windows build: '$exe' is missing"
    mkdir -p "$prefix"
    # The server stays a minute after its last program, so the tests need
    # not start it again; the stop step ends it at once.
    wineserver -k >/dev/null 2>&1
    wineserver -p60 </dev/null >/dev/null 2>&1
    # The first start of a new prefix sets it up, which takes a while.
    if ! timeout 240 wine cmd /c exit </dev/null >"$prefix.log" 2>&1; then
        echo "wine failed to start; its output:"
        cat "$prefix.log"
        wineserver -k >/dev/null 2>&1
        exit 1
    fi
    echo "wine prefix ready: $prefix"
    ;;
stop)
    wineserver -k >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: wine_prefix.sh start PREFIX EXE | stop PREFIX" >&2
    exit 2
    ;;
esac
