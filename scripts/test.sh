#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# Formatting and the layer directions first: seconds, and they name the file at fault.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
python3 scripts/check_layers.py

build=${KR_TEST_BUILD:-build/test}
jobs=$(nproc)

# The optimised tree, benchmarks included, must build without a warning: GCC warns about
# some code only when it inlines at -O3.
strict=${KR_STRICT_BUILD:-build/strict}
cmake -S . -B "$strict" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=ON -DBUILD_BENCH=ON >/dev/null
cmake --build "$strict" -j "$jobs"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DBUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Leaks fail the test that made them; nothing is suppressed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests that open a window or a GL context find the virtual display; SDL's dummy audio
# driver stands in for a sound device.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# llvmpipe draws on the calling thread: the leak checker's stop of the world at exit then meets
# no driver threads (its tracer crashed now and then on them under a parallel run), and
# parallel tests do not each start a thread per core.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
ctest_log=$(mktemp)
if ! xvfb-run -a -s "-screen 0 1024x768x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$ctest_log"; then
  # LeakSanitizer's own tracer still crashes now and then while it stops a real-GL test's
  # threads at exit ("LeakSanitizer has encountered a fatal error"): a fault of the checker,
  # not of the test. Only then are the failed tests run once more, alone; any other failure stands.
  if ! grep -q "LeakSanitizer has encountered a fatal error" "$ctest_log"; then
    exit 1
  fi
  echo "test.sh: the leak checker's tracer crashed; running the failed tests once more"
  xvfb-run -a -s "-screen 0 1024x768x24" \
    ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 600
fi
rm -f "$ctest_log"

# One short run of the malformed-traffic soak (its default of a million packets is for a longer look).
KR_SOAK=1 KR_SOAK_PACKETS=100000 KR_SOAK_SECONDS=120 \
  ctest --test-dir "$build" -R MalformedTrafficSoak --output-on-failure --timeout 600

# Short runs of the fuzz harnesses, when any exist.
if [ -n "$(find fuzz -name '*_fuzz.cpp' -print -quit)" ]; then
  bash scripts/fuzz.sh
fi
