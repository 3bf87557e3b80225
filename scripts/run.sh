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
maps=$build/maps
mkdir -p "$home" "$maps"

# The main job: kr3map compiles the bundled sample maps (copies, so the checkout stays clean),
# finding the shader scripts and textures of samples/base/kr3gv4: the BSP stage, then the vis
# stage and the light stage (which prints how many lightmaps it stored). Extra arguments go to the BSP stage.
cp samples/maps/*.map "$maps"/
for map in "$maps"/*.map; do
  "$bin/kr3map" -fs_basepath "$PWD/samples/base" -fs_game kr3gv4 "$@" "$map"
  "$bin/kr3map" -fs_basepath "$PWD/samples/base" -fs_game kr3gv4 -vis -saveprt "$map"
  "$bin/kr3map" -fs_basepath "$PWD/samples/base" -fs_game kr3gv4 -light "$map"
done
echo "run: compiled into $maps:"
ls -l "$maps" | grep -v '\.map$' | tail -n +2

# The engine starts as a dedicated server on the bundled base folder, runs its config scripts
# and quits; its home path (config, logs) stays inside the build folder.
"$bin/gravlund" +set fs_basepath "$PWD/samples/base" +set fs_homepath "$PWD/$home" \
  +set dedicated 1 +quit
