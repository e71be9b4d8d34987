#!/usr/bin/env bash
# Sets up if needed, builds, and runs every test: each fuzz target for a
# bounded time, then the unit and end-to-end tests through CTest.
#   scripts/test.sh           release build
#   scripts/test.sh --asan    the same tests under AddressSanitizer/UBSan
# Before the tests, scripts/check-format.sh and scripts/tidy.sh check the C++
# (DORVEL_TIDY=0 skips the latter).
# FUZZ_SECONDS sets the time per fuzz target (default 5 under CI, else 20);
# FUZZ_SECONDS=0 skips fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=release
[ "${1:-}" = "--asan" ] && mode=asan
scripts/setup.sh "--$mode"
dir=build; [ "$mode" = asan ] && dir=build-asan

# The code's habits: formatting always, clang-tidy (unused declarations,
# function size) unless DORVEL_TIDY=0, which saves its minutes on a small
# machine when only the tests are wanted.
scripts/check-format.sh
if [ "${DORVEL_TIDY:-1}" != 0 ]; then
  scripts/tidy.sh "$dir"
fi

if [ "${CI:-}" = "true" ]; then default_fuzz=5; else default_fuzz=20; fi
fuzz_seconds=${FUZZ_SECONDS:-$default_fuzz}
if [ "$fuzz_seconds" != 0 ] && command -v clang++ >/dev/null 2>&1 && [ "$mode" = release ]; then
  scripts/setup.sh --fuzz
  list=build-fuzz/fuzz-targets.txt
  if [ -s "$list" ]; then
    while IFS=$'\t' read -r name corpus; do
      work=$(mktemp -d)
      [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
      echo "[fuzz] $name for ${fuzz_seconds}s"
      if ! build-fuzz/fuzz/"$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
           -print_final_stats=0 "$work" >"$work.log" 2>&1; then
        tail -n 40 "$work.log"
        echo "[fuzz] $name FAILED" >&2
        rm -rf "$work" "$work.log"
        exit 1
      fi
      rm -rf "$work" "$work.log"
    done < "$list"
  fi
fi
# CTest runs last, so its summary line ends the run.
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
