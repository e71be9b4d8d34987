#!/usr/bin/env bash
# Wall time of `dorvel build-reply` beside what a letter cannot do without:
# `dorvel build` of the same manuscript to DOCX and LibreOffice printing that
# DOCX to PDF. Two projects: the sample of `dorvel init` with its own letter,
# and the thesis project of the shared generator with a letter of 50 line
# placeholders, references and citations. "cold" has no reply caches (no
# line-source PDF, no extraction, no kept answers); "warm" is the same letter
# again; "edited" is the letter with one question more on every run (the
# manuscript's answers are asked again, its PDF is kept). Medians of RUNS
# runs each, all measured in one go; the machine's load is printed first and
# last.
#   scripts/bench-reply.sh [RUNS]      (default 3)
# Environment: DORVEL (default build/src/cli/dorvel), BEFORE (another dorvel
# whose letters are timed beside DORVEL's, one line each), THESIS_GENERATOR
# (default /work/shared/bench/make-thesis.py), KEEP=1 keeps the work folder.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dorvel=${DORVEL:-$src/build/src/cli/dorvel}
generator=${THESIS_GENERATOR:-/work/shared/bench/make-thesis.py}
runs=${1:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-bench-reply-XXXXXX")
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT
export DORVEL_HOME=$work/home DORVEL_DISABLE_UPDATE_CHECK=1

echo "load: $(uptime)"
# seconds COMMAND...: the wall time of COMMAND in seconds; its standard
# error is kept in last.err.
seconds() {
  local s
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; echo "failed: $*" >&2; }
  awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cold_caches() { rm -rf "$DORVEL_HOME"/projects/*/cache/reply; }

# letters NAME PROGRAM DIR LETTER: the letter columns of one program.
letters() {
  local name=$1 program=$2 dir=$3 letter=$4
  local cold warm warm_docx edited
  cold=$(for _ in $(seq "$runs"); do cold_caches; (cd "$dir" && seconds "$program" build-reply "$letter" -o answer.txt); done | median)
  grep -q '^\[LINE\]' "$work/last.err" || echo "warning: a cold run did not print the line source" >&2
  warm=$(for _ in $(seq "$runs"); do (cd "$dir" && seconds "$program" build-reply "$letter" -o answer.txt); done | median)
  ! grep -q '^\[LINE\]' "$work/last.err" || echo "warning: a warm run printed the line source again" >&2
  warm_docx=$(for _ in $(seq "$runs"); do (cd "$dir" && seconds "$program" build-reply "$letter"); done | median)
  edited=$(for n in $(seq "$runs"); do
             { cat "$dir/$letter"; printf '\nSee also [@bench-edit-%s-%s].\n' "$name" "$n$RANDOM"; } > "$dir/edited.md"
             (cd "$dir" && seconds "$program" build-reply edited.md -o edited.txt)
           done | median)
  printf '  %-7s letter cold %6.2f s  warm %6.2f s  warm DOCX %6.2f s  edited %6.2f s\n' \
    "$name" "$cold" "$warm" "$warm_docx" "$edited"
}

measure() {
  local name=$1 dir=$2 letter=$3
  local build print
  build=$(for _ in $(seq "$runs"); do (cd "$dir" && seconds "$dorvel" build docx manuscript.md -o "$work/m.docx"); done | median)
  print=$(for _ in $(seq "$runs"); do
            rm -rf "$work/print"
            seconds soffice "-env:UserInstallation=file://$work/print/profile" --headless --convert-to pdf \
              --outdir "$work/print" "$work/m.docx"
          done | median)
  printf '%-10s build docx %6.2f s  print %6.2f s  | cold limit (2 x build + print) %6.2f s\n' \
    "$name" "$build" "$print" "$(awk -v b="$build" -v p="$print" 'BEGIN { print 2 * b + p }')"
  [ -z "${BEFORE:-}" ] || letters before "$BEFORE" "$dir" "$letter"
  letters dorvel "$dorvel" "$dir" "$letter"
}

"$dorvel" init "$work/sample" >/dev/null
measure sample "$work/sample" reply_to_reviewers.md

"$dorvel" init "$work/thesis" >/dev/null
python3 "$generator" "$work/thesis" >/dev/null
{
  printf -- '---\ntitle: Reply\n---\n\n'
  printf 'We revised @sec:ch3, @sec:s4_2, [@sec:s7_1], @eq:e10, @tbl:t5 and @fig:f12 [@ref5; @ref9].\n\n'
  for n in $(seq 1 30); do printf 'Figure %d is revised (Line `Figure caption %d\\.`).\n' "$n" "$n"; done
  for n in $(seq 1 20); do printf 'Table %d is revised (Line `Table caption %d\\b`).\n' "$n" "$n"; done
} > "$work/thesis/reply_to_reviewers.md"
measure thesis "$work/thesis" reply_to_reviewers.md
echo "thesis letter: $(grep -o '(Line [0-9]*)' "$work/thesis/answer.txt" | wc -l) of 50 placeholders resolved"
echo "load: $(uptime)"
