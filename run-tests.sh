#!/usr/bin/env bash
# Runs every test of the build made by ./setup.sh, on a private virtual
# display with a window manager (the plug-in's tests open windows and
# dialogs; they never reach the user's own screen).
set -euo pipefail
cd "$(dirname "$0")"
exec scripts/with-display.sh ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
