#!/usr/bin/env bash
# The warm DOCX build of the thesis benchmark project with every formula
# distinct (2,000: scripts/make-thesis-distinct.py) against the same build
# with --no-mathtype, on 2 cores: the equation cache full, RUNS interleaved
# rounds of three builds each:
#   off      --no-mathtype
#   on       MathType on, the formula markers written into the engine's input
#   filter   MathType on, DORVEL_PREMARK_FORMULAS=0 (the marker filter alone
#            marks every formula, as before the markers were written)
# Medians of the wall times and of the differences to "off" in the same
# round (goal: "on" within 0.3 s of "off"), then the marker filter's
# processor time inside the engine (DORVEL_FILTER_CHAIN_TIMES) for "on" and
# "filter", and the two DOCX files compared.
#   scripts/bench-warm-markers.sh [RUNS]   (default 7)
# DORVEL names the executable (build/src/cli/dorvel by default), MAKE_THESIS
# the shared generator (shared/bench/make-thesis.py beside the checkout).
set -euo pipefail
runs=${1:-7}
here=$(cd "$(dirname "$0")" && pwd)
export SHARED_MAKE_THESIS=${MAKE_THESIS:-}
export MAKE_THESIS=$here/make-thesis-distinct.py
source "$here/thesis-project.sh" warm-markers

pin=(taskset -c 0-1)
# wall seconds of one build; the build's standard error in $work/err
timed() {
  /usr/bin/time -f '%e' -o "$work/time" "${pin[@]}" "$@" >/dev/null 2>"$work/err" || {
    echo "build failed: $(tail -n 1 "$work/err")" >&2
    exit 1
  }
  cat "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else printf "%.3f\n", (v[m] + v[m + 1]) / 2 }'; }

echo "== load before: $(uptime)"
"$dorvel" build >/dev/null 2>&1  # fills the equation cache
: >"$work/off" ; : >"$work/on" ; : >"$work/filter" ; : >"$work/d_on" ; : >"$work/d_filter"
for run in $(seq "$runs"); do
  off=$(timed "$dorvel" build --no-mathtype)
  on=$(timed "$dorvel" build)
  filter=$(timed env DORVEL_PREMARK_FORMULAS=0 "$dorvel" build)
  echo "round $run: off $off s, on $on s, filter $filter s"
  echo "$off" >>"$work/off"; echo "$on" >>"$work/on"; echo "$filter" >>"$work/filter"
  awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f\n", a - b }' >>"$work/d_on"
  awk -v a="$filter" -v b="$off" 'BEGIN { printf "%.3f\n", a - b }' >>"$work/d_filter"
done
echo "== medians over $runs rounds (2 cores)"
echo "off     $(median <"$work/off") s"
echo "on      $(median <"$work/on") s   on - off:     $(median <"$work/d_on") s"
echo "filter  $(median <"$work/filter") s   filter - off: $(median <"$work/d_filter") s"

echo "== marker filter, processor seconds inside the engine"
for mode in on filter; do
  premark=1; [ "$mode" = filter ] && premark=0
  DORVEL_PREMARK_FORMULAS=$premark DORVEL_FILTER_CHAIN_TIMES=1 "${pin[@]}" "$dorvel" build -o "$work/$mode.docx" \
    >/dev/null 2>"$work/err"
  echo "$mode: $(grep -o '[0-9.]* s  mathtype_markers.lua' "$work/err" | tr '\n' ' ')"
done
cmp -s "$work/on.docx" "$work/filter.docx" && echo "the two DOCX files are identical" || echo "the two DOCX files DIFFER"
echo "== load after: $(uptime)"
