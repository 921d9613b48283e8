#!/bin/sh
# Runs the CPU benchmark of the home screen under Xvfb with a private
# session bus and keyring, as the end-to-end flows run.
# Usage: run.sh [BUILD] (default: build); TOLV_BENCH_SECONDS sets the window.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
launcher=${TOLV_BENCH_LAUNCHER:-$build/src/shell/tolvanique-launcher}
exec xvfb-run -a -s "-noreset -screen 0 1400x900x24" "$here/../../tests/e2e/run-e2e.sh" "$here/run.mjs" \
  "$launcher" "$build/tools/sample-service/tolvanique-sample-service" \
  "$build/tools/demo-machine/tolvanique-demo-machine" "$build/bench-artifacts/shell_cpu"
