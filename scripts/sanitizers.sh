#!/usr/bin/env bash
# Second CI stage, built with clang: the engine and the plug-in (in process,
# and the bundle through the VST3 host tests) under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the engine's threading tests and every
# plug-in test under ThreadSanitizer, then the fuzz targets for a bounded
# number of runs. Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
export CC=clang CXX=clang++
JOBS=$(nproc)

# The plug-in's tests open windows: they run on a virtual display with a
# window manager, as the first stage's do.
with_display() { scripts/with-display.sh "$@"; }

timed() {
    local label=$1 start=$SECONDS
    shift
    "$@"
    echo "== $label: $((SECONDS - start)) s"
}

# Only what this stage runs: no benchmarks, and the bundle only as the VST3
# host tests' dependency.
SAN_TARGETS=(engine_tests plugin_tests vst3_host_tests)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
timed "asan configure" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=ON \
      -DZK_BUILD_PLUGIN=ON -DZK_BUILD_BENCH=OFF
timed "asan build" cmake --build build-asan --target "${SAN_TARGETS[@]}"
timed "asan engine tests" ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L engine
timed "asan plug-in tests" with_display ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L plugin
unset ASAN_OPTIONS UBSAN_OPTIONS

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timed "tsan configure" cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_TSAN=ON \
      -DZK_BUILD_PLUGIN=ON -DZK_BUILD_BENCH=OFF
timed "tsan build" cmake --build build-tsan --target "${SAN_TARGETS[@]}"
timed "tsan engine tests" ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L engine -R 'Thread|Concurren|Stream'
timed "tsan plug-in tests" with_display ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L plugin
unset TSAN_OPTIONS

if [ -f fuzz/CMakeLists.txt ]; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_FUZZ=ON \
          -DZK_BUILD_PLUGIN=OFF -DZK_BUILD_BENCH=OFF
    cmake --build build-fuzz
    for target in build-fuzz/fuzz/fuzz_*; do
        # The glob also matches the <target>_corpus folders: run files only.
        [ -f "$target" ] && [ -x "$target" ] || continue
        name=$(basename "$target")
        corpus="build-fuzz/fuzz/${name}_corpus"
        echo "== $name"
        "$target" -runs=200000 -max_total_time=30 "$corpus"
    done
fi
