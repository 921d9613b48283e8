#!/usr/bin/env bash
# Installs what is missing, builds the launcher in its demo profile and runs
# it as a player would: on an emulated Windows machine seeded once with
# FiveM, GTA V, caches and captures, against the sample community service on
# loopback. Closing the launcher ("Salir") stops the service.
# Usage: scripts/run.sh    (build folder: $TOLV_BUILD_DIR, default <repo>/build;
#                           machine: $TOLVANIQUE_WINDOWS_ROOT, default
#                           $XDG_DATA_HOME/tolvanique-launcher/windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLV_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DTOLV_PROFILE=demo
cmake --build "$build" --target tolvanique-launcher tolvanique-sample-service tolvanique-demo-machine

machine="${TOLVANIQUE_WINDOWS_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/tolvanique-launcher/windows}"
# Seeds only once: what the player changes on the machine stays between runs.
"$build/tools/demo-machine/tolvanique-demo-machine" --root "$machine"
export TOLVANIQUE_WINDOWS_ROOT="$machine"
# The demo machine's console tools (tasklist, taskkill, powercfg, explorer).
export PATH="$machine/demo-bin:$PATH"

service_log="$(mktemp "${TMPDIR:-/tmp}/tolvanique-service.XXXXXX")"
"$build/tools/sample-service/tolvanique-sample-service" --port 8787 >"$service_log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; rm -f "$service_log"' EXIT
until grep -q 'listening on' "$service_log"; do
    if ! kill -0 "$service" 2>/dev/null; then
        cat "$service_log" >&2
        echo "The sample service did not start (is port 8787 taken?)." >&2
        exit 1
    fi
    sleep 0.1
done

# The launcher needs a display and a session bus (single instance, tray,
# notifications, credential store); without them it runs under Xvfb and a
# private bus with a throwaway keyring, and sign-in follows the sample
# service's authorization page without a browser window.
launcher=("$build/src/shell/tolvanique-launcher")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: the launcher runs under Xvfb (Ctrl+C ends it)."
    export BROWSER="$root/tests/e2e/browser-standin.sh"
    launcher=(xvfb-run -a -s "-screen 0 1600x1000x24" "${launcher[@]}")
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    launcher=(dbus-run-session -- sh -c 'eval "$(printf demo | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"' sh "${launcher[@]}")
fi
echo "Starting the launcher (\"Salir\" in its tray menu ends it)."
"${launcher[@]}"
