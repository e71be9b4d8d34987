#!/usr/bin/env bash
# Times reading equations back from the thesis benchmark project (about
# 2,000 equations): the project is built to DOCX with MathType conversion
# on, then `dorvel __decode_docx` (the decoding alone) and `dorvel convert`
# (decoding, Pandoc's import with the filters, the output) are timed;
# last, convert with empty import filters, which is Pandoc's reading alone.
#   scripts/bench-convert.sh [runs]
# DORVEL names the executable (build/src/cli/dorvel by default); MAKE_THESIS
# the project generator (shared/bench/make-thesis.py beside the checkout).
set -euo pipefail
runs=${1:-3}
source "$(dirname "$0")/thesis-project.sh" convbench
"$dorvel" build >/dev/null 2>"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
docx=output/docx/manuscript.docx
objects=$(unzip -l "$docx" | grep -c 'word/embeddings/' || true)
echo "document: $(du -k "$docx" | cut -f1) KB, $objects embedded objects, $(grep -o '\[mathtype\].*' "$work/build.log")"

timed() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r seconds kb <"$work/time"
  printf '%-20s %7.3f s %6.0f MB\n' "$label" "$seconds" "$((kb / 1024))"
}

for run in $(seq "$runs"); do
  timed "__decode_docx" "$dorvel" __decode_docx "$docx"
  entries=$(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(len(m), sum(1 for v in m.values() if v is False))' "$work/out")
  echo "               map: $entries (entries, false)"
  timed "convert" "$dorvel" convert "$docx" -o back
  grep -o '\[mtef-parser\] converted.*' "$work/err" || true
done

# The installed runtime with the three import filters emptied: what is
# left is the decoding and Pandoc's own reading and writing.
resources=$(find "$DORVEL_HOME/runtime" -mindepth 1 -maxdepth 1 -type d | head -n 1)
plain=$work/plain-runtime
mkdir -p "$plain/pandoc/filters/convert"
for entry in "$resources"/*; do [ "${entry##*/}" = pandoc ] || ln -s "$entry" "$plain/"; done
for entry in "$resources"/pandoc/*; do [ "${entry##*/}" = filters ] || ln -s "$entry" "$plain/pandoc/"; done
for entry in "$resources"/pandoc/filters/*; do [ "${entry##*/}" = convert ] || ln -s "$entry" "$plain/pandoc/filters/"; done
for filter in mtef_parser equation_tables crossrefs; do : >"$plain/pandoc/filters/convert/$filter.lua"; done
DORVEL_RESOURCE_ROOT=$plain timed "convert, no filters" "$dorvel" convert "$docx" -o plain
