#!/bin/sh
# Runs the end-to-end flows inside a private D-Bus session with an unlocked
# keyring (the launcher keeps the session token in the Secret Service).
# Usage: run-e2e.sh [WRAPPER.mjs] FLOW.mjs LAUNCHER SERVICE SEEDER ARTIFACTS
set -eu
exec dbus-run-session -- sh -c '
  export HOME=$(mktemp -d) XDG_DATA_HOME=$(mktemp -d) XDG_CONFIG_HOME=$(mktemp -d)
  eval "$(printf "e2e-keyring" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec node "$@"' sh "$@"
