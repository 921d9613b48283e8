#!/bin/sh
# Stands in for the player's browser during sign-in: records the address it
# was asked to open and follows it, so the sample service's authorization
# page redirects to the launcher's loopback callback.
printf '%s\n' "$1" >> "${TOLV_E2E_BROWSER_LOG:-/dev/null}"
exec curl -s -L -o /dev/null "$1"
