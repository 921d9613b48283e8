#!/usr/bin/env bash
# Installs what is missing, builds everything, checks the Windows cross build
# and runs every test through CTest. Credential-store tests need a Secret
# Service, so CTest runs inside a private D-Bus session with a throwaway,
# unlocked keyring.
# Usage: scripts/test.sh    (build folder: $TOLV_BUILD_DIR, default <repo>/build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLV_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh" test
# The demo profile points the launcher at the sample service, which the
# end-to-end tests run on loopback.
cmake -S "$root" -B "$build" -G Ninja -DTOLV_PROFILE=demo -DBUILD_TESTING=ON
cmake --build "$build"

if [[ -f "$root/cmake/mingw-toolchain.cmake" ]]; then
    "$root/scripts/check-win32.sh" "${TOLV_MINGW_BUILD:-$root/build-mingw}"
fi
# The fuzz targets build with clang apart, and run a few seconds each.
"$root/scripts/check-fuzz.sh" "${TOLV_FUZZ_BUILD:-$root/build-fuzz}"

# Each window test runs as a throwaway user; a current system font cache
# spares every one of them building its own.
if command -v fc-cache >/dev/null; then fc-cache -s >/dev/null 2>&1 || true; fi

export TOLV_CTEST_BUILD="$build"
exec dbus-run-session -- bash -c '
    set -euo pipefail
    export HOME="$(mktemp -d)" XDG_DATA_HOME="$(mktemp -d)"
    eval "$(printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets)"
    ctest --test-dir "$TOLV_CTEST_BUILD" --output-on-failure -j "$(nproc)"
'
