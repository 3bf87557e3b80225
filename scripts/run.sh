#!/usr/bin/env bash
# Installs what is missing, makes the Release build and runs the main job on the bundled
# sample. Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

bin=$build/bin
home=$build/home
mkdir -p "$home"

if [ ! -x "$bin/gravlund" ]; then
  echo "run: the engine program is not built yet" >&2
  exit 1
fi
# The engine starts as a dedicated server on the bundled base folder, runs its config
# scripts and quits; its home path (config, logs) stays inside the build folder.
exec "$bin/gravlund" +set fs_basepath "$PWD/samples/base" +set fs_homepath "$PWD/$home" \
  +set dedicated 1 "$@" +quit
