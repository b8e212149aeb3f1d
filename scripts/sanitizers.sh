#!/usr/bin/env bash
# Second CI stage: the engine tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), then the threading tests under
# ThreadSanitizer, then the fuzz targets for a bounded number of runs.
set -euo pipefail
cd "$(dirname "$0")/.."
export CC=clang CXX=clang++
JOBS=$(nproc)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=ON \
      -DZK_BUILD_PLUGIN=OFF -DZK_BUILD_BENCH=OFF
cmake --build build-asan --target engine_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L engine

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_TSAN=ON \
      -DZK_BUILD_PLUGIN=OFF -DZK_BUILD_BENCH=OFF
cmake --build build-tsan --target engine_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -R 'Thread|Concurren|Stream'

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
