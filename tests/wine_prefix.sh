#!/bin/sh
# The private Wine prefix of the Wine tests.
#   wine_prefix.sh start PREFIX EXE   boots the prefix once (a second time
#                                     should the first fail) and keeps a Wine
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

if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1 ||
    ! command -v wineboot >/dev/null 2>&1; then
    missing "wine is not installed"
fi

# One attempt at a usable prefix, to be done by the time (in seconds since
# 1970) given: set it up with wineboot and wait for the server to end, so
# that no part of the set-up is still running when the tests begin (under
# load a program started too early failed with "could not open working
# directory ... ShellExecuteEx failed"); then keep a server up and check
# that a console program runs.
boot() {
    until=$1
    wineserver -k >/dev/null 2>&1
    # The first start of a new prefix sets it up, which takes a while.
    within "$until" wineboot --init </dev/null >"$prefix.log" 2>&1 || return 1
    within "$until" wineserver -w >>"$prefix.log" 2>&1 || return 1
    # The server stays a minute after its last program, so the tests need
    # not start it again; the stop step ends it at once.
    wineserver -p60 </dev/null >>"$prefix.log" 2>&1 || return 1
    within "$until" wine cmd /c exit </dev/null >>"$prefix.log" 2>&1
}
# within UNTIL COMMAND...: runs the command, but stops it at that time.
within() {
    left=$(($1 - $(date +%s)))
    shift
    if [ "$left" -le 0 ]; then
        echo "out of time before: $*"
        return 1
    fi
    timeout "$left" "$@"
}

case $action in
start)
    exe=$3
    [ -f "$exe" ] || missing "no Windows build: '$exe' is missing"
    mkdir -p "$prefix"
    # Both attempts together stay within the 300 s that CTest gives this step.
    started=$(date +%s)
    if ! boot $((started + 170)); then
        # Once more from an empty prefix, as a failed set-up may leave
        # half of one behind.
        echo "wine failed to start, trying once more; its output:"
        cat "$prefix.log"
        wineserver -k >/dev/null 2>&1
        rm -rf "$prefix"
        mkdir -p "$prefix"
        if ! boot $((started + 280)); then
            echo "wine failed to start again; its output:"
            cat "$prefix.log"
            wineserver -k >/dev/null 2>&1
            exit 1
        fi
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
