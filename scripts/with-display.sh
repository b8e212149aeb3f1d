#!/usr/bin/env bash
# Runs a command on a private virtual display with a window manager, as on a
# desktop: Xvfb (through xvfb-run, on the first free display number) and
# openbox on it. Both are stopped afterwards; the command's exit status is
# returned.
#   scripts/with-display.sh ./run-tests.sh -R plugin
# Plug-in dialogs behave differently with a window manager (windows get
# reparented and mapped by it), so the tests that open them run with one.
set -uo pipefail

if [ -z "${ZK_WITH_DISPLAY_INNER:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        env ZK_WITH_DISPLAY_INNER=1 "$0" "$@"
fi
unset ZK_WITH_DISPLAY_INNER

if [ $# -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

work=$(mktemp -d)
wm_pid=""

stop_wm() {
    if [ -n "$wm_pid" ] && kill -0 "$wm_pid" 2>/dev/null; then
        kill "$wm_pid" 2>/dev/null
        wait "$wm_pid" 2>/dev/null
    fi
    wm_pid=""
    rm -rf "$work"
}
trap stop_wm EXIT
trap 'exit 130' INT TERM

# openbox runs its start-up command once it manages the screen.
openbox --sm-disable --startup "touch '$work/ready'" >"$work/openbox.log" 2>&1 &
wm_pid=$!

for _ in $(seq 1 200); do
    [ -e "$work/ready" ] && break
    if ! kill -0 "$wm_pid" 2>/dev/null; then
        echo "with-display: openbox did not start:" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -e "$work/ready" ]; then
    echo "with-display: openbox did not become ready" >&2
    exit 1
fi

"$@"
status=$?
exit "$status"
