#!/usr/bin/env bash
# Runs a command with the clock of every process it starts moved (Debian's
# faketime), so that the command starts SECONDS before the end of the current
# hour, day or year of local time:
#
#   tests/tools/at_clock_edge.sh hour 10 ctest --test-dir build -j4 --output-on-failure
#
# Only the clock that programs read moves; file times the kernel stamps do not.
set -euo pipefail

if [ $# -lt 3 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 hour|day|year SECONDS COMMAND..." >&2
    exit 2
fi
edge=$1
seconds=$2
shift 2

lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1 || true)
if [ -z "$lib" ]; then
    echo "libfaketime is missing: apt-get install -y faketime" >&2
    exit 2
fi

now=$(date +%s)
case "$edge" in
hour) end=$(($(date -d "$(date '+%Y-%m-%d %H:00:00')" +%s) + 3600)) ;;
day) end=$(date -d "$(date -d tomorrow '+%Y-%m-%d') 00:00:00" +%s) ;;
year) end=$(date -d "$(($(date +%Y) + 1))-01-01 00:00:00" +%s) ;;
*)
    echo "usage: $0 hour|day|year SECONDS COMMAND..." >&2
    exit 2
    ;;
esac
offset=$((end - now - seconds))

echo "clock moved by ${offset} s: the command starts at $(date -d "@$((now + offset))" '+%Y-%m-%d %H:%M:%S')" >&2
export FAKETIME="+${offset}s" FAKETIME_DONT_RESET=1
# A sanitizer runtime wants to come first among the loaded libraries; here it comes second.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export LD_PRELOAD="$lib${LD_PRELOAD:+:$LD_PRELOAD}"
exec "$@"
