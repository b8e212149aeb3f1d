#!/usr/bin/env bash
# CI stage: the plug-in's tests (in process and through the VST3 bundle)
# again and again beside busy processes, one per core, so that a test which
# leans on timing fails here rather than now and then on a busy machine.
# Rounds of the whole plug-in suite run until the time budget would be
# passed (at least one round); each test has its own time-out and each round
# a cap, past which the round's processes are killed and it counts as
# failed. Fails when any round failed or matched no test.
#   scripts/under-load.sh            over ./build, for about 3 minutes
#   ZK_LOAD_BUDGET=60 ZK_BUILD_DIR=build-x scripts/under-load.sh
#   ZK_LOAD_ROUNDS=200 scripts/under-load.sh     200 rounds, whatever the budget
#   ZK_LOAD_BUILD=1 scripts/under-load.sh        a build of the project beside the rounds
# At most: the budget, plus one round's cap, plus a short wait for a killed
# round to go.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${ZK_BUILD_DIR:-build}
BUDGET=${ZK_LOAD_BUDGET:-180}             # seconds; no new round starts past it
ROUNDS=${ZK_LOAD_ROUNDS:-0}               # when set: this many rounds, and the budget is not used
TEST_TIMEOUT=${ZK_LOAD_TEST_TIMEOUT:-120} # a failing test still ends with its own messages
ROUND_CAP=${ZK_LOAD_ROUND_CAP:-300}       # seconds; a hung round cannot hold CI past it
LOAD_BUILD=${ZK_LOAD_BUILD:-0}            # 1: rebuild ZK_LOAD_BUILD_DIR from clean in a loop meanwhile
LOAD_BUILD_DIR=${ZK_LOAD_BUILD_DIR:-build-load}
LOAD_BUILD_JOBS=${ZK_LOAD_BUILD_JOBS:-4}
JOBS=$(nproc)
WORKERS=${ZK_LOAD_WORKERS:-$JOBS}

# The tests a round started and never finished (ctest -j's "Start N: name"
# without a "Test #N:" result line).
unfinished() {
    awk '/^ *Start +[0-9]+: / { id = $2; sub(/:$/, "", id); name[id] = $3 }
         /Test +#[0-9]+: / { match($0, /#[0-9]+:/); done[substr($0, RSTART + 1, RLENGTH - 2)] = 1 }
         END { for (id in name) if (! (id in done)) print "     " name[id] }' "$1"
}

if [ "$ROUND_CAP" -le "$TEST_TIMEOUT" ]; then
    echo "under-load: the round cap ($ROUND_CAP s) must exceed the per-test time-out ($TEST_TIMEOUT s)" >&2
    exit 2
fi

log_dir=$(mktemp -d)
workers=()
round_pid=""
build_pid=""

# Whatever ends the script: the busy workers, by their ids, and a round cut
# short and the build loop, each by its own process group.
stop_all() {
    local pid
    if [ -n "$round_pid" ]; then
        kill -TERM -- "-$round_pid" 2>/dev/null || true
        wait "$round_pid" 2>/dev/null || true
    fi
    if [ -n "$build_pid" ]; then
        kill -TERM -- "-$build_pid" 2>/dev/null || true
        wait "$build_pid" 2>/dev/null || true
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

# A build beside the rounds, as on a developer's machine: compiled afresh
# each time (no compiler cache), in a build folder of its own.
if [ "$LOAD_BUILD" = 1 ]; then
    cmake -S . -B "$LOAD_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log_dir/load-build.log" 2>&1
    setsid sh -c 'while kill -0 "$1" 2>/dev/null; do
                      cmake --build "$2" --target clean && CCACHE_DISABLE=1 cmake --build "$2" -j "$3" || sleep 1
                  done' load-build $$ "$LOAD_BUILD_DIR" "$LOAD_BUILD_JOBS" >>"$log_dir/load-build.log" 2>&1 &
    build_pid=$!
fi

if [ "$ROUNDS" -gt 0 ]; then
    plan="$ROUNDS rounds"
else
    plan="budget $BUDGET s"
fi
echo "== under load: $WORKERS busy processes$([ "$LOAD_BUILD" = 1 ] && echo ", a build of $LOAD_BUILD_DIR at -j $LOAD_BUILD_JOBS"), ctest -j $JOBS, --timeout $TEST_TIMEOUT s per test, cap $ROUND_CAP s per round, $plan"

start=$SECONDS
round=0
failed_rounds=0
capped_rounds=0
last=0
while :; do
    round=$((round + 1))
    log="$log_dir/round-$round.log"
    round_start=$SECONDS
    status=0
    # In the background, so that a signal reaches the trap at once; in a
    # session of its own, which timeout signals whole at the cap (ctest, its
    # tests, the virtual display), and kills 15 s later if anything is left.
    setsid timeout --kill-after=15 "$ROUND_CAP" \
        scripts/with-display.sh ctest --test-dir "$BUILD_DIR" -L plugin -j "$JOBS" --timeout "$TEST_TIMEOUT" \
        --no-tests=error --output-on-failure >"$log" 2>&1 &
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
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        capped_rounds=$((capped_rounds + 1))
        echo "== under load: round $round: FAILED: killed at the cap of $ROUND_CAP s, after $last s; still running:"
        unfinished "$log"
    else
        echo "== under load: round $round: $last s, ctest status $status"
    fi
    if [ "$ROUNDS" -gt 0 ]; then
        [ "$round" -lt "$ROUNDS" ] || break
    else
        # Start another round only when it should end within the budget.
        [ $((SECONDS - start + last)) -le "$BUDGET" ] || break
    fi
done

echo "== under load: $round rounds in $((SECONDS - start)) s, $failed_rounds with failures ($capped_rounds killed at the cap)"
per_test=$(sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log_dir"/round-*.log \
    | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //' | sort | uniq -c | sort -rn || true)
if [ -n "$per_test" ]; then
    echo "== under load: failures per test over all rounds:"
    echo "$per_test"
fi
[ "$failed_rounds" -eq 0 ]
