#!/usr/bin/env bash
# Cross-builds the Windows host and its test programs with mingw-w64. With
# --wine it then runs the Win32 host's and the util tests under Wine, in a
# throwaway Wine prefix inside the build folder.
# Usage: scripts/check-win32.sh [--wine] [BUILD_DIR]   (default: <repo>/build-mingw)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run_wine=0
if [[ "${1:-}" == "--wine" ]]; then
    run_wine=1
    shift
fi
build="${1:-${TOLV_MINGW_BUILD:-$root/build-mingw}}"

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "check-win32: x86_64-w64-mingw32-g++-posix not found (Debian package g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build"
echo "check-win32: Windows host and test programs built in $build"
((run_wine)) || exit 0

# Debian's wine64 package puts the loader outside PATH.
wine="$(command -v wine64 || true)"
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || true)"
[[ -n "$wineserver" ]] || wineserver=/usr/lib/wine/wineserver
if [[ ! -x "$wine" || ! -x "$wineserver" ]]; then
    echo "check-win32: wine64 not found (Debian package wine64)" >&2
    exit 1
fi

# Console programs only, without a display (no window can block a run) and
# without the optional .NET and HTML runtimes Wine would offer to install.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d "$build/wine-prefix.XXXXXX")"
export WINEPREFIX
logs="$build/wine-logs"
mkdir -p "$logs"
cleanup() {
    "$wineserver" -k 2>/dev/null || true  # this prefix's server and programs only
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

start=$SECONDS
if ! timeout 300 "$wine" wineboot --init >"$logs/wineboot.log" 2>&1; then
    echo "check-win32: setting up the Wine prefix failed:" >&2
    cat "$logs/wineboot.log" >&2
    exit 1
fi
timeout 120 "$wineserver" -w
echo "check-win32: Wine prefix ready in $((SECONDS - start)) s"

# Both programs at once, each with its output in a file.
pids=()
for t in test_win32 test_util; do
    timeout 300 "$wine" "$build/$t.exe" >"$logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
names=(test_win32 test_util)
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then rc=0; else rc=$?; fi
    echo "---- ${names[$i]} (exit $rc) ----"
    cat "$logs/${names[$i]}.log"
    ((rc == 0)) || status=1
done
# What this machine cannot show, named by the tests themselves.
grep -h "known gap of the test machine" "$logs"/test_*.log | sort -u | sed 's/^/check-win32: /' || true
echo "check-win32: Wine run took $((SECONDS - start)) s"
exit $status
