#!/usr/bin/env bash
# Times reading equations back from the thesis benchmark project (about
# 2,000 equations), side by side in each round: `dorvel __decode_docx` (the
# decoding alone) and `dorvel convert` (the import copy, Pandoc's import with
# the filters, the output) of the DOCX built with MathType objects, against
# the bare engine reading the same document built with Word equations
# (`--no-mathtype`) to Markdown, which is the goal's yardstick. Prints each
# round, then the medians and the ratio of convert to the bare engine.
#   scripts/bench-convert.sh [runs]
# DORVEL names the executable (build/src/cli/dorvel by default); MAKE_THESIS
# the project generator (shared/bench/make-thesis.py beside the checkout).
set -euo pipefail
runs=${1:-3}
source "$(dirname "$0")/thesis-project.sh" convbench
"$dorvel" build >/dev/null 2>"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$dorvel" build docx --no-mathtype -o word.docx >/dev/null 2>>"$work/build.log" ||
  { cat "$work/build.log" >&2; exit 1; }
docx=output/docx/manuscript.docx
objects=$(unzip -l "$docx" | grep -c 'word/embeddings/' || true)
echo "document: $(du -k "$docx" | cut -f1) KB, $objects embedded objects, $(grep -o '\[mathtype\].*' "$work/build.log")"
echo "with Word equations: $(du -k word.docx | cut -f1) KB; load: $(uptime | sed 's/.*load average: //')"
engine=$(find "$DORVEL_HOME/runtime" -mindepth 3 -maxdepth 3 -path '*/bin/vqd-pandoc-worker' | head -n 1)
export DORVEL_WORKER_MODULES=${DORVEL_WORKER_MODULES:-$root/worker/node_modules}

declare -A times
timed() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r seconds kb <"$work/time"
  times[$label]+="$seconds "
  printf '%-22s %7.3f s %6.0f MB\n' "$label" "$seconds" "$((kb / 1024))"
}

for run in $(seq "$runs"); do
  echo "round $run"
  timed "__decode_docx" "$dorvel" __decode_docx "$docx"
  timed "convert" "$dorvel" convert "$docx" -o back
  grep -o '\[mtef-parser\] converted.*' "$work/err" || true
  timed "bare engine, Word eq." "$engine" word.docx --from=docx --to=markdown --wrap=none -o "$work/word.md"
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
convert=$(median <<<"${times[convert]}")
bare=$(median <<<"${times[bare engine, Word eq.]}")
echo "medians of $runs: __decode_docx $(median <<<"${times[__decode_docx]}") s, convert $convert s," \
  "bare engine with Word equations $bare s; convert / bare = $(awk -v a="$convert" -v b="$bare" 'BEGIN {printf "%.2f", a / b}')"
