#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a short fixed run on
# its seed corpus, so a target that no longer compiles, links or starts fails CI.
# Longer runs are by hand: see fuzz/fuzz_zip.cpp.
# Usage: scripts/check-fuzz.sh [BUILD_DIR]   (default: <repo>/build-fuzz)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${TOLV_FUZZ_BUILD:-$root/build-fuzz}}"
targets=(fuzz_zip fuzz_entry_name fuzz_minidump)

if ! command -v clang++-19 >/dev/null; then
    echo "check-fuzz: clang++-19 not found (Debian package clang-19)" >&2
    exit 1
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF "${launcher[@]}"
cmake --build "$build" --target "${targets[@]}"

seeds="$build/seeds"
rm -rf "$seeds"
python3 "$root/fuzz/make_seeds.py" "$seeds"
declare -A corpus=([fuzz_zip]=zip [fuzz_entry_name]=entry_name [fuzz_minidump]=minidump)
declare -A extra=([fuzz_minidump]="-dict=$root/fuzz/minidump/minidump.dict")
for t in "${targets[@]}"; do
    bin="$(find "$build/fuzz" -type f -name "$t" -perm -u+x | head -n 1)"
    [[ -n "$bin" ]] || { echo "check-fuzz: $t was not built" >&2; exit 1; }
    # New inputs go to a scratch folder; the seeds stay as they are.
    work="$build/corpus-$t"
    rm -rf "$work" && mkdir -p "$work"
    # Inputs that once found a fault are kept and replayed with the seeds.
    kept=()
    [[ -d "$root/fuzz/regressions/${corpus[$t]}" ]] && kept=("$root/fuzz/regressions/${corpus[$t]}")
    # A fixed seed and run count: the same inputs on every machine, so a
    # red run can be replayed; the time cap only guards a very slow one.
    "$bin" -seed=1 -runs=100000 -max_total_time=60 -rss_limit_mb=2048 -max_len=65536 ${extra[$t]:-} \
        -artifact_prefix="$build/crash-$t-" "$work" "$seeds/${corpus[$t]}" "${kept[@]}" 2>"$build/$t.log" || {
        tail -n 30 "$build/$t.log" >&2
        echo "check-fuzz: $t failed (log: $build/$t.log)" >&2
        exit 1
    }
    echo "check-fuzz: $t ran clean: $(grep -Eo 'Done [0-9]+ runs' "$build/$t.log" || echo 'done')"
done
