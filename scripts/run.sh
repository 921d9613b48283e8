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

"$root/scripts/deps.sh" run
# A new build folder leaves the tests out (scripts/test.sh turns them on);
# an existing one keeps what it has.
testing=()
[[ -f "$build/CMakeCache.txt" ]] || testing=(-DBUILD_TESTING=OFF)
cmake -S "$root" -B "$build" -G Ninja -DTOLV_PROFILE=demo "${testing[@]}"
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
        # The demo build talks to 127.0.0.1:8787 and :35120 only; when one is
        # taken, say which and by whom rather than start a launcher that
        # cannot reach its service.
        port="$(sed -n 's/.*cannot listen on [^ ]*:\([0-9]\{1,5\}\): Address already in use.*/\1/p' "$service_log" | head -n 1)"
        if [[ -n "$port" ]]; then
            holder="$(ss -Htanp "( sport = :$port )" 2>/dev/null |
                sed -n 's/.*users:((\"\([^"]*\)\",pid=\([0-9]*\).*/\1 (pid \2)/p' | head -n 1 || true)"
            echo "run.sh: port $port on 127.0.0.1 is taken${holder:+ by $holder}; the demo needs it free (close that program and run again)." >&2
        else
            cat "$service_log" >&2
            echo "run.sh: the sample service did not start." >&2
        fi
        exit 1
    fi
    sleep 0.1
done

# The launcher needs a display and a session bus (single instance, tray,
# notifications, credential store); without them it runs under Xvfb and a
# private bus with a throwaway keyring, and sign-in follows the sample
# service's authorization page without a browser window. -noreset keeps
# Xvfb from resetting (and dropping the window as it connects) when the
# launcher's GL probe, its first client, leaves.
launcher=("$build/src/shell/tolvanique-launcher")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: the launcher runs under Xvfb (Ctrl+C ends it)."
    export BROWSER="$root/tests/e2e/browser-standin.sh"
    launcher=(xvfb-run -a -s "-noreset -screen 0 1600x1000x24" "${launcher[@]}")
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    launcher=(dbus-run-session -- sh -c 'eval "$(printf demo | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"' sh "${launcher[@]}")
fi
echo "Starting the launcher (\"Salir\" in its tray menu ends it)."
"${launcher[@]}"
