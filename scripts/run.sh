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

# The engine starts as a dedicated server on the compiled sample map with the sample game
# module (built into the build folder's content path), runs some frames, prints its status
# and quits; the map reaches the search path through the home path inside the build folder.
# The game starts the bot library, which finds no navigation file for the sample map (no
# tool makes one yet) and says so: the level runs without bots.
mkdir -p "$home/kr3gv4/maps"
cp "$maps/sample.bsp" "$home/kr3gv4/maps/"
"$bin/gravlund" +set fs_basepath "$PWD/samples/base" +set fs_homepath "$PWD/$home" \
  +set fs_cdpath "$PWD/$build/content" +set dedicated 1 +set net_ip 127.0.0.1 \
  +set vm_game 0 +map sample +wait 20 +status +serverinfo +quit

# Then the engine runs as client and listen server on the same map with the sample game,
# cgame and ui modules: it loads the level, connects over loopback, draws some frames, takes
# a screenshot and quits. Without a display it draws on a virtual one.
display=()
if [ -z "${DISPLAY:-}" ]; then
  display=(xvfb-run -a -s "-screen 0 1024x768x24")
fi
rm -rf "$home/kr3gv4/screenshots"
"${display[@]}" "$bin/gravlund" \
  +set fs_basepath "$PWD/samples/base" +set fs_homepath "$PWD/$home" \
  +set fs_cdpath "$PWD/$build/content" +set net_ip 127.0.0.1 +set sv_pure 0 \
  +set r_fullscreen 0 +set vm_game 0 +set vm_cgame 0 +set vm_ui 0 \
  +map sample +wait 60 +screenshot +wait 10 +quit
shot=$(find "$home/kr3gv4/screenshots" -name '*.tga' 2>/dev/null | sort | tail -n 1)
if [ -z "$shot" ]; then
  echo "run: no screenshot was written" >&2
  exit 1
fi
echo "run: screenshot of the rendered frame: $shot"
