#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the program's own sources (not tests,
# fuzz targets or benchmarks) and fails on any finding.
#   scripts/tidy.sh [BUILD_DIR [FILE...]]
# BUILD_DIR (default build) must hold compile_commands.json; FILE... limits
# the run to those sources.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
shift || true
if [ ! -f "$dir/compile_commands.json" ]; then
  echo "[tidy] $dir/compile_commands.json is missing: run scripts/setup.sh first" >&2
  exit 1
fi
if ! command -v clang-tidy >/dev/null 2>&1; then
  echo "[tidy] clang-tidy is not installed: run scripts/setup.sh" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp' | grep -v -E '/(tests|fuzz|bench)/')
fi
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The build uses GCC; clang-tidy parses with clang, which does not know some
# of GCC's warning options, so those are not errors here.
status=0
printf '%s\0' "${files[@]}" | xargs -0 -r -P "$jobs" -n 4 \
  clang-tidy -p "$dir" --quiet --extra-arg=-Wno-unknown-warning-option >"$log" 2>/dev/null || status=$?
if [ "$status" != 0 ]; then
  grep -E '(warning|error):' "$log" | grep -v 'warnings generated' | sort -u >&2 || cat "$log" >&2
  echo "[tidy] clang-tidy found the above in ${#files[@]} files; mend them" >&2
  exit 1
fi
echo "[tidy] ${#files[@]} files clean"
