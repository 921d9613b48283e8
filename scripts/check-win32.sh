#!/usr/bin/env bash
# Cross-builds the Windows host with mingw-w64 and links a small program
# against it. Win32 code cannot run here, so this build is its test.
# Usage: scripts/check-win32.sh [BUILD_DIR]   (default: <repo>/build-mingw)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${TOLV_MINGW_BUILD:-$root/build-mingw}}"

if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
    echo "check-win32: x86_64-w64-mingw32-g++ not found (Debian package g++-mingw-w64-x86-64)" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" -DBUILD_TESTING=OFF
cmake --build "$build"
echo "check-win32: Windows host built and linked in $build"
