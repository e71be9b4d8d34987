#!/usr/bin/env bash
# The warm DOCX build of the thesis benchmark project with every formula
# distinct (2,000: scripts/make-thesis-distinct.py) against the same build
# with --no-mathtype, on 2 cores: the equation cache full, RUNS interleaved
# rounds of three builds each:
#   off      --no-mathtype
#   on       MathType on, the formula markers written into the engine's input
#   filter   MathType on, DORVEL_PREMARK_FORMULAS=0 (the marker filter alone
#            marks every formula, as before the markers were written)
# Each timed build follows an untimed one of the same mode: the engine's
# reused citation results are those of the last build, which the markers
# change, so a build after one of the other mode processes its citations
# anew. Medians of the wall times and of the differences to "off" in the same
# round (goal: "on" within 0.3 s of "off"), the same for the processor
# time of the build with its children (less swayed by a loaded machine),
# then the marker filter's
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
# "wall processor" seconds of one build; its standard error in $work/err
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "${pin[@]}" "$@" >/dev/null 2>"$work/err" || {
    echo "build failed: $(tail -n 1 "$work/err")" >&2
    exit 1
  }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else printf "%.3f\n", (v[m] + v[m + 1]) / 2 }'; }

echo "== load before: $(uptime)"
"$dorvel" build >/dev/null 2>&1  # fills the equation cache
: >"$work/rounds"
for run in $(seq "$runs"); do
  timed "$dorvel" build --no-mathtype >/dev/null
  off=$(timed "$dorvel" build --no-mathtype)
  timed "$dorvel" build >/dev/null
  on=$(timed "$dorvel" build)
  timed env DORVEL_PREMARK_FORMULAS=0 "$dorvel" build >/dev/null
  filter=$(timed env DORVEL_PREMARK_FORMULAS=0 "$dorvel" build)
  echo "round $run (wall processor): off $off, on $on, filter $filter"
  echo "$off $on $filter" >>"$work/rounds"
done
# column $1 of the rounds, or the difference of columns $1 and $2
column() { awk -v a="$1" -v b="${2:-0}" '{ printf "%.3f\n", $a - (b ? $b : 0) }' "$work/rounds" | median; }
echo "== medians over $runs rounds (2 cores; wall, then processor seconds)"
echo "off     $(column 1) s, $(column 2) s"
echo "on      $(column 3) s, $(column 4) s   on - off:     $(column 3 1) s, $(column 4 2) s"
echo "filter  $(column 5) s, $(column 6) s   filter - off: $(column 5 1) s, $(column 6 2) s"

echo "== marker filter, processor seconds inside the engine"
for mode in on filter; do
  premark=1; [ "$mode" = filter ] && premark=0
  DORVEL_PREMARK_FORMULAS=$premark DORVEL_FILTER_CHAIN_TIMES=1 "${pin[@]}" "$dorvel" build -o "$work/$mode.docx" \
    >/dev/null 2>"$work/err"
  echo "$mode: $(grep -o '[0-9.]* s  mathtype_markers.lua' "$work/err" | tr '\n' ' ')"
done
cmp -s "$work/on.docx" "$work/filter.docx" && echo "the two DOCX files are identical" || echo "the two DOCX files DIFFER"
echo "== load after: $(uptime)"
