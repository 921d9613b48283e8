#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: game detection on
# a freshly seeded emulated Windows machine, through the real dispatcher,
# then the launcher window itself on that machine.
# Usage: scripts/run.sh    (build folder: $TOLV_BUILD_DIR, default <repo>/build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLV_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --target tolvanique-invoke tolvanique-demo-machine tolvanique-launcher

machine="$(mktemp -d "${TMPDIR:-/tmp}/tolvanique-machine.XXXXXX")"
trap 'rm -rf "$machine"' EXIT
"$build/tools/demo-machine/tolvanique-demo-machine" --root "$machine" --force
# The demo machine's console tools (tasklist, taskkill, ...) read its state
# from the root they serve.
export TOLVANIQUE_WINDOWS_ROOT="$machine"
export PATH="$machine/demo-bin:$PATH"

invoke="$build/tools/invoke/tolvanique-invoke"
for cmd in detect_fivem detect_gtav; do
    printf '%s: ' "$cmd"
    "$invoke" --root "$machine" "$cmd"
done

# The launcher: it needs a display and a session bus (single instance, tray,
# notifications); without them it runs under Xvfb and a private bus.
launcher=("$build/src/shell/tolvanique-launcher")
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    launcher=(dbus-run-session -- "${launcher[@]}")
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: the launcher runs under Xvfb (Ctrl+C ends it)."
    launcher=(xvfb-run -a -s "-screen 0 1600x1000x24" "${launcher[@]}")
fi
echo "Starting the launcher (\"Salir\" in its tray menu ends it)."
"${launcher[@]}"
