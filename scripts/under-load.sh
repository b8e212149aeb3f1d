#!/usr/bin/env bash
# CI stage: the plug-in's tests (in process and through the VST3 bundle)
# again and again beside busy processes, one per core, so that a test which
# leans on timing fails here rather than now and then on a busy machine.
# Rounds of the whole plug-in suite run until the time budget would be
# passed (at least one round); each test has its own time-out. Fails when
# any test failed in any round.
#   scripts/under-load.sh            over ./build, for about 3 minutes
#   ZK_LOAD_BUDGET=60 ZK_BUILD_DIR=build-x scripts/under-load.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${ZK_BUILD_DIR:-build}
BUDGET=${ZK_LOAD_BUDGET:-180}        # seconds; no new round starts past it
TEST_TIMEOUT=${ZK_LOAD_TEST_TIMEOUT:-120} # a failing test still ends with its own messages
JOBS=$(nproc)
WORKERS=${ZK_LOAD_WORKERS:-$JOBS}

log_dir=$(mktemp -d)
workers=()
round_pid=""

# Whatever ends the script: the busy workers, by their ids, and a round cut
# short, by its own process group (ctest, its tests, the virtual display).
stop_all() {
    local pid
    if [ -n "$round_pid" ]; then
        kill -TERM -- "-$round_pid" 2>/dev/null || true
        wait "$round_pid" 2>/dev/null || true
    fi
    for pid in "${workers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${workers[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    workers=()
    rm -rf "$log_dir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

# Each worker also ends by itself once this script is gone, however it ended.
for _ in $(seq 1 "$WORKERS"); do
    sh -c 'while kill -0 "$1" 2>/dev/null; do :; done' busy-worker $$ &
    workers+=($!)
done
echo "== under load: $WORKERS busy processes, ctest -j $JOBS, --timeout $TEST_TIMEOUT s per test, budget $BUDGET s"

start=$SECONDS
round=0
failed_rounds=0
last=0
while :; do
    round=$((round + 1))
    log="$log_dir/round-$round.log"
    round_start=$SECONDS
    status=0
    # In the background, so that a signal reaches the trap at once.
    setsid scripts/with-display.sh ctest --test-dir "$BUILD_DIR" -L plugin -j "$JOBS" --timeout "$TEST_TIMEOUT" \
        --output-on-failure >"$log" 2>&1 &
    round_pid=$!
    wait "$round_pid" || status=$?
    round_pid=""
    last=$((SECONDS - round_start))
    if [ "$status" -ne 0 ]; then
        failed_rounds=$((failed_rounds + 1))
        # The failing tests' output, without the lines of those that passed.
        sed '/% tests passed/,$d' "$log" | grep -v -E '^ *Start +[0-9]+: |Passed +[0-9.]+ sec$' || true
    fi
    # ctest's summary: "100% tests passed, ...", times, the failed tests.
    sed -n '/% tests passed/,$p' "$log"
    echo "== under load: round $round: $last s, ctest status $status"
    # Start another round only when it should end within the budget.
    [ $((SECONDS - start + last)) -le "$BUDGET" ] || break
done

echo "== under load: $round rounds in $((SECONDS - start)) s, $failed_rounds with failures"
if [ "$failed_rounds" -gt 0 ]; then
    echo "== under load: failures per test over all rounds:"
    sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log_dir"/round-*.log \
        | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //' | sort | uniq -c | sort -rn
fi
[ "$failed_rounds" -eq 0 ]
