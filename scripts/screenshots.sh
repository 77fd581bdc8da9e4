#!/usr/bin/env bash
# Renders the main window with a filled record grid (Romanian texts; call-type
# colours on, then zebra rows) under Xvfb into docs/main-window-colours.png and
# docs/main-window-zebra.png, then every window of both programs in each shipped
# language and with right-to-left forced into docs/languages/, each from a
# program started in that language. Builds what it needs in build/ first (from a
# fresh clone too).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build --target window_screenshots language_screenshots -j3
LC_ALL=C.UTF-8 /usr/bin/python3 tests/support/a11y.py session -- build/bin/window_screenshots docs
# Each language in a program of its own that starts in it: its event log holds
# only lines written in that language.
for variant in ro en rtl; do
    LC_ALL=C.UTF-8 /usr/bin/python3 tests/support/a11y.py session -- build/bin/language_screenshots docs "$variant"
done
