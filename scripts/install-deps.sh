#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins
  libassimp-dev zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri ccache glslang-tools imagemagick
  # The fuzz targets of tests/fuzz: clang with libFuzzer and the sanitizer runtimes.
  clang-14 libclang-rt-14-dev
  # A second PSD reader for the round-trip writer tests; it goes into Debian's own python3.
  python3-psd-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The glTF validator the GLB writer tests run, pinned by the lock file beside its script. Installed
# when node is present and the installed copy is missing or older than the lock file.
validator_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/gltf-validator"
if command -v node >/dev/null && command -v npm >/dev/null; then
  installed_lock="$validator_dir/node_modules/.package-lock.json"
  if [ ! -f "$installed_lock" ] || [ "$validator_dir/package-lock.json" -nt "$installed_lock" ]; then
    echo "install-deps: installing the glTF validator"
    (cd "$validator_dir" && npm ci --no-audit --no-fund)
  fi
fi
