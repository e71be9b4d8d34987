#!/usr/bin/env bash
# Times `dorvel build` of the thesis benchmark project (about 2,000
# equations) with MathType conversion off, on with an empty equation cache,
# and on with a full one, on 2 cores and on every core. The difference to the
# build without conversion is what the equation pass adds.
#   scripts/bench-equations.sh [runs]
# DORVEL names the executable (build/src/cli/dorvel by default); MAKE_THESIS
# the project generator (shared/bench/make-thesis.py beside the checkout).
set -euo pipefail
runs=${1:-3}
source "$(dirname "$0")/thesis-project.sh" eqbench

# One build: its wall time in seconds, the largest resident set of the
# program and its children in MB, and the statistics line.
build() {
  local log=$work/build.log
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" "$dorvel" build "${extra[@]}" >/dev/null 2>"$log"
  read -r seconds kb <"$work/time"
  printf '%8.2f s %7.0f MB  %s\n' "$seconds" "$((kb / 1024))" "$(grep -o '\[mathtype\].*' "$log" || echo '-')"
}

all=$(nproc)
for cores in 2 "$all"; do
  pin=(taskset -c "0-$((cores - 1))")
  echo "== $cores cores"
  for run in $(seq "$runs"); do
    extra=(--no-mathtype); echo -n "off           "; build "${pin[@]}"
    rm -rf "$DORVEL_HOME"/projects/*/cache/mathtype
    extra=(); echo -n "on, empty     "; build "${pin[@]}"
    extra=(); echo -n "on, full      "; build "${pin[@]}"
  done
done
