#!/usr/bin/env bash
# Builds Orvanta (without tests and benchmarks) and makes its Debian package,
# orvanta_<version>_amd64.deb, whose dependencies dpkg-shlibdeps finds from the binaries.
#   scripts/package-deb.sh [BUILD_DIR]      (default build-package; the package lands in BUILD_DIR/package)
# Then: sudo apt install ./build-package/package/orvanta_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-$PWD/build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_TESTS=OFF -DORVANTA_BENCH=OFF >/dev/null
cmake --build "$build" -j2
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
rm -rf "$build/package/_CPack_Packages"
ls "$build"/package/orvanta_*_amd64.deb
