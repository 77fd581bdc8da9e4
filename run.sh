#!/usr/bin/env bash
# Installs what is missing, builds, lays out the program folder and starts the server.
# The program folder (program/) lies outside the build tree: a clean rebuild never
# touches the data stored there.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target Orvendal Start seed_database

PROGRAM="$ROOT/program"
mkdir -p "$PROGRAM/Data"
for bin in build/bin/Orvendal build/bin/Start; do
    [ -f "$bin" ] && install -m 755 "$bin" "$PROGRAM/"
done
# The shipped database only on a first start: a user's database is never overwritten.
if [ ! -e "$PROGRAM/Data/MainDatabase.dbe" ]; then
    install -m 644 build/seed/MainDatabase.dbe "$PROGRAM/Data/MainDatabase.dbe"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting Orvendal on Qt's offscreen platform (no window is shown)."
    export QT_QPA_PLATFORM=offscreen
fi
echo "Starting $PROGRAM/Orvendal"
exec "$PROGRAM/Orvendal" "$@"
