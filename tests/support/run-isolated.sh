#!/bin/sh
# Runs a command where nothing else of the machine can meet it, nor it them:
# - an X display of its own;
# - a network namespace of its own with only loopback up: every port there is
#   free (the demo's fixed ones too), a free port stays free until the command
#   takes it, and no outside program can connect in. The command finds the
#   namespace's name (as /proc/self/ns/net reads) in TOLV_ISOLATED_NET.
# The display's Xvfb runs where this script is started; the command reaches
# it through its socket file in /tmp/.X11-unix, which any namespace can.
# Its number is one whose socket file and lock file (/tmp/.X<n>-lock) are both
# absent, held by making that lock file as X servers do: a hard link, which
# never replaces a file, so of runs started together one gets the number and
# the others move on. (Xvfb given -displayfd keeps no lock file: this one is
# the lock.) Xvfb binds the socket file only once the number is held, so it
# never replaces or deletes the socket of a display it did not make, whatever
# namespace this script is started from. Xvfb's own choice (-displayfd alone)
# tells a taken number only by its abstract socket, which belongs to a network
# namespace: started from one that is not the machine's (unshare -n), it finds
# every number free, binds over the socket file of the machine's display :0
# and deletes it on exit.
# Usage: run-isolated.sh SCREEN COMMAND [ARG...]
#   SCREEN: WIDTHxHEIGHTxDEPTH, or none for no display
set -eu

if [ "${1:-}" = --inside ]; then
    shift
    ip link set lo up
    TOLV_ISOLATED_NET="$(readlink /proc/self/ns/net)"
    export TOLV_ISOLATED_NET
    exec "$@"
fi

screen="$1"
shift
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

xvfb=
lock=
dir=
held=
# Ends the server, then lets its number go: the lock goes only once the
# socket file it stands for has gone with the server.
release() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        xvfb=
    fi
    if [ -n "$lock" ]; then
        rm -f "$lock"
        lock=
    fi
}
trap 'release; rm -f "$held"; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

dir="$(mktemp -d)"
# The lock's content, made beside the lock files (a hard link stays on its
# volume): this script's process number, as an X server writes its own.
held="$(mktemp /tmp/.tolv-xlock.XXXXXX)"
printf '%10d\n' $$ >"$held"
chmod 444 "$held"

present() { [ -e "$1" ] || [ -L "$1" ]; }

mkfifo "$dir/display"
n=0
failed=0
while :; do
    socket="/tmp/.X11-unix/X$n"
    if present "$socket" || present "/tmp/.X$n-lock"; then
        n=$((n + 1))
        continue
    fi
    if ! ln -T "$held" "/tmp/.X$n-lock" 2>"$dir/lock.err"; then
        # Another run or server took the number first.
        if present "/tmp/.X$n-lock"; then
            n=$((n + 1))
            continue
        fi
        echo "run-isolated: cannot make the lock file of display :$n:" >&2
        cat "$dir/lock.err" >&2
        exit 1
    fi
    lock="/tmp/.X$n-lock"
    # A server that keeps no lock file may have bound the number meanwhile.
    if present "$socket"; then
        release
        n=$((n + 1))
        continue
    fi
    # -displayfd: the number comes back once the server takes connections,
    # end of file if it could not. -noreset: a bare X server resets when its
    # last client leaves and drops any client still connecting (the
    # launcher's window, as its GL probe leaves).
    Xvfb ":$n" -displayfd 3 -nolisten tcp -noreset -screen 0 "$screen" 3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb=$!
    if read -r display <"$dir/display"; then
        break
    fi
    # The number is taken where only its abstract socket shows (a server
    # whose files were deleted), or Xvfb cannot start at all: the next few
    # numbers tell which.
    release
    failed=$((failed + 1))
    if [ "$failed" -ge 5 ]; then
        echo "run-isolated: Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    n=$((n + 1))
done

status=0
DISPLAY=":$display" $unshare -- "$0" --inside "$@" || status=$?
exit "$status"
