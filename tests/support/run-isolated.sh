#!/bin/sh
# Runs a command where nothing else of the machine can meet it, nor it them:
# - an X display of its own, whose number Xvfb picks and reports itself
#   (-displayfd): it takes the first number whose socket it can bind, so
#   runs started together never race for one as `xvfb-run -a` can;
# - a network namespace of its own with only loopback up: every port there is
#   free (the demo's fixed ones too), a free port stays free until the command
#   takes it, and no outside program can connect in.
# Xvfb stays in the machine's namespace: there the binding of its abstract
# socket is what tells a free display number from a taken one. The command
# reaches it through the socket file in /tmp/.X11-unix, which any namespace
# can.
# Xvfb started inside such a namespace would find every number free and take
# over the socket file of a display of the machine: only the network is made
# there (SCREEN "none").
# Usage: run-isolated.sh SCREEN COMMAND [ARG...]
#   SCREEN: WIDTHxHEIGHTxDEPTH, or none for no display
set -eu

if [ "${1:-}" = --inside ]; then
    shift
    ip link set lo up
    export TOLV_ISOLATED_NET=1
    exec "$@"
fi

screen="$1"
shift
if [ "$screen" != none ] && [ -n "${TOLV_ISOLATED_NET:-}" ]; then
    echo "run-isolated: no display can be made inside a namespace made here (use SCREEN none)" >&2
    exit 1
fi
# Root makes a network namespace as it is; any other user inside a user
# namespace of its own, where it is root.
unshare=
for user in "" --map-root-user; do
    if unshare --net $user true 2>/dev/null; then
        unshare="unshare --net $user"
        break
    fi
done
if [ -z "$unshare" ]; then
    echo "run-isolated: cannot make a network namespace (unshare --net): run as root, or allow user namespaces" >&2
    exit 1
fi

if [ "$screen" = none ]; then
    exec $unshare -- "$0" --inside "$@"
fi

dir="$(mktemp -d)"
xvfb=
stop() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT

mkfifo "$dir/display"
# -noreset: a bare X server resets when its last client leaves and drops any
# client still connecting (the launcher's window, as its GL probe leaves).
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$screen" 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
# The number comes once the server takes connections; end of file if it failed.
if ! read -r display <"$dir/display"; then
    echo "run-isolated: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    stop
    exit 1
fi

status=0
DISPLAY=":$display" $unshare -- "$0" --inside "$@" || status=$?
stop
exit "$status"
