#!/bin/sh
# Converts a generated manuscript to DOCX N times in a row with the engine
# and checks that every run exits 0 and writes a valid ZIP. The check for the
# crashes of Node's garbage collector on large documents.
#   worker/bench/repeated-runs.sh [RUNS [KILOBYTES]]     (default 20 runs of 100 KB)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
engine="$here/../../resources/bin/vqd-pandoc-worker"
runs=${1:-20}
kilobytes=${2:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-repeated-XXXXXX")
trap 'rm -rf "$work"' EXIT
node "$here/make-manuscript.js" "$work" "$kilobytes" >/dev/null
cd "$work"
failed=0
i=1
while [ "$i" -le "$runs" ]; do
    rm -f out.docx
    start=$(date +%s.%N)
    if "$engine" manuscript.md -o out.docx --filter pandoc-crossref --citeproc 2>err.txt; then
        status=0
    else
        status=$?
    fi
    seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    if [ "$status" -ne 0 ]; then
        echo "run $i: exit $status after ${seconds}s"; tail -n 5 err.txt
        failed=$((failed + 1))
    elif ! unzip -tq out.docx >/dev/null 2>&1; then
        echo "run $i: output is not a valid ZIP"
        failed=$((failed + 1))
    else
        echo "run $i: ok in ${seconds}s"
    fi
    i=$((i + 1))
done
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
