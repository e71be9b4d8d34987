#!/usr/bin/env bash
# Wall time of `dorvel build-reply`: the sample project of `dorvel init`
# with a cold line-source PDF cache and with a warm one (median of RUNS
# warm runs), and a letter with 50 line placeholders, references and
# citations against the thesis project of make-thesis.py, cold and warm.
# Each phase is timed from the stderr lines of the run.
#   src/reply/bench/reply-wall-times.sh [RUNS]      (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
dorvel=${DORVEL:-$src/build/src/cli/dorvel}
thesis_maker=${THESIS_MAKER:-$src/../../shared/bench/make-thesis.py}
runs=${1:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-reply-wall-XXXXXX")
trap 'rm -rf "$work"' EXIT
export DORVEL_HOME=$work/home DORVEL_DISABLE_UPDATE_CHECK=1

seconds() { local s=$(date +%s.%N); "$@" >/dev/null 2>"$work/last.err" || cat "$work/last.err" >&2; awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {
  local name=$1 dir=$2; shift 2
  local cold warm
  # Cold means no line-source PDF in the cache, whatever ran before.
  rm -rf "$DORVEL_HOME"/projects/*/cache/reply
  cold=$(cd "$dir" && seconds "$dorvel" build-reply "$@")
  grep -q '^\[LINE\]' "$work/last.err" || echo "warning: the cold run did not print the line source" >&2
  warm=$(for _ in $(seq "$runs"); do (cd "$dir" && seconds "$dorvel" build-reply "$@"); echo; done | median)
  if grep -q '^\[LINE\]' "$work/last.err"; then echo "warning: a warm run printed the line source again" >&2; fi
  printf '%-34s cold %7.2f s   warm PDF cache %7.2f s\n' "$name" "$cold" "$warm"
}

"$dorvel" init "$work/sample" >/dev/null
measure "sample project, DOCX letter" "$work/sample" reply_to_reviewers.md
measure "sample project, text letter" "$work/sample" reply_to_reviewers.md -o answer.txt

"$dorvel" init "$work/thesis" >/dev/null
python3 "$thesis_maker" "$work/thesis" >/dev/null
{
  printf -- '---\ntitle: Reply\n---\n\n'
  printf 'We revised @sec:ch3, @sec:s4_2, [@sec:s7_1], @eq:e10, @tbl:t5 and @fig:f12 [@ref5; @ref9].\n\n'
  for n in $(seq 1 30); do printf 'Figure %d is revised (Line `Figure caption %d\\.`).\n' "$n" "$n"; done
  for n in $(seq 1 20); do printf 'Table %d is revised (Line `Table caption %d\\b`).\n' "$n" "$n"; done
} > "$work/thesis/reply_to_reviewers.md"
measure "thesis, 50 placeholders, DOCX" "$work/thesis" reply_to_reviewers.md
measure "thesis, 50 placeholders, text" "$work/thesis" reply_to_reviewers.md -o answer.txt
resolved=$(grep -o '(Line [0-9]*)' "$work/thesis/answer.txt" | wc -l)
echo "thesis letter: $resolved of 50 placeholders resolved"
