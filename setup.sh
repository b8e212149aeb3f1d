#!/usr/bin/env bash
# Installs the build dependencies from Debian's packages, builds everything
# (engine, tests, benchmarks, the VST3 plug-in) and installs the plug-in.
#   ./setup.sh                 installs the bundle into ~/.vst3
#   ZK_VST3_DIR=/usr/local/lib/vst3 ./setup.sh   installs it system-wide
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build pkg-config g++ clang libclang-rt-14-dev ccache
          libgtest-dev libgmock-dev libbenchmark-dev juce-modules-source
          libfreetype-dev libfontconfig-dev xvfb xauth openbox)
PACKAGES+=(patch) # applies cmake/juce-vst3-state-trailer.patch to JUCE's VST3 wrapper at build time

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

# Install the plug-in bundle where Linux hosts look for VST3 plug-ins.
BUNDLE=$(find build -maxdepth 5 -type d -name '*.vst3' -path '*VST3*' | head -n 1 || true)
if [ -n "$BUNDLE" ]; then
    DEST="${ZK_VST3_DIR:-$HOME/.vst3}"
    mkdir -p "$DEST"
    rm -rf "$DEST/$(basename "$BUNDLE")"
    cp -r "$BUNDLE" "$DEST/"
    echo "Installed $(basename "$BUNDLE") into $DEST"
fi
