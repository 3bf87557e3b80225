#!/usr/bin/env bash
# Installs the Debian packages the build, tests and run need; quiet when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libminizip-dev libjpeg62-turbo-dev libpng-dev
  libglib2.0-dev libxml2-dev libsdl2-dev libgl-dev libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libassimp-dev assimp-utils libembree-dev
  clang libclang-rt-14-dev clang-format python3
  xvfb xauth libgl1-mesa-dri
  ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
