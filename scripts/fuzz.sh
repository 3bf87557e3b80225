#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each briefly on its seed corpus,
# as many side by side as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=${KR_FUZZ_SECONDS:-20}
jobs=${KR_FUZZ_JOBS:-$(nproc)} # harnesses at a time (and build jobs)
# A fixed seed makes a run repeatable: a shorter run on a faster or slower machine walks a prefix
# of the same inputs. KR_FUZZ_SEED=0 explores with a random seed.
seed=${KR_FUZZ_SEED:-1}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ=ON -DSANITIZE=ON -DBUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# Leaks fail a harness as they fail a test.
export ASAN_OPTIONS=detect_leaks=1
work=$(mktemp -d)
mkdir -p "$build/artifacts"
trap 'rm -rf "$work"' EXIT

# One harness on a copy of its seeds; its log is kept only when it fails.
run_one() {
  local harness=$1 name corpus seeds
  name=$(basename "$harness")
  corpus=$work/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name%_fuzz}
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  # A failing input is kept under the build folder, not in the folder the script runs from.
  if "$harness" -seed="$seed" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$name-" "$corpus" >"$corpus.log" 2>&1; then
    echo "fuzz: $name passed (${seconds}s)"
  else
    echo "fuzz: $name FAILED"
    tail -n 40 "$corpus.log"
    touch "$work/failed"
  fi
}

running=0
for harness in "$build"/fuzz/*_fuzz; do
  [ -x "$harness" ] || continue
  if grep -q "^$(basename "$harness") " fuzz/known_faults.txt 2>/dev/null; then
    echo "fuzz: $(basename "$harness") skipped: an open fault (fuzz/known_faults.txt)"
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$harness" &
  running=$((running + 1))
done
wait
[ ! -e "$work/failed" ]
