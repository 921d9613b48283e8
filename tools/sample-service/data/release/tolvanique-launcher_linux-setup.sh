#!/bin/sh
# Stand-in installer of the sample release: installs nothing, only records
# that the launcher verified and started it.
log="${TOLVANIQUE_WINDOWS_ROOT:-${TMPDIR:-/tmp}}/update-installer.log"
printf 'installed by %s\n' "$0" >> "$log"
