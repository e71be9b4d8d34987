#!/usr/bin/env bash
# Cold and warm DOCX builds of the thesis benchmark project (MathType off) by
# one or more dorvel executables, interleaved in one loop with the bare
# engine (`vqd-pandoc-worker manuscript.md --citeproc`), so that a machine
# whose speed drifts between runs (a shared host: the bare engine's own time
# was seen to range from 7.7 to 10.7 s at a load average of 1) slows every
# program of a round alike. Each executable builds its own copy of the
# project in its own DORVEL_HOME. A cold build has its reused citation
# results removed; the warm build after it follows a one-word edit. Prints
# every run (wall seconds / user CPU seconds of the process tree), then the
# medians and each executable's ratios to the bare engine.
#   scripts/bench-build-pairs.sh RUNS EXE [EXE...]
# THESIS_GENERATOR names the project generator (shared/bench/make-thesis.py
# beside the checkout); KEEP=1 keeps the work folder.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
generator=${THESIS_GENERATOR:-$src/../shared/bench/make-thesis.py}
[ -f "$generator" ] || generator=/work/shared/bench/make-thesis.py
[ $# -ge 2 ] || { echo "usage: $0 RUNS EXE [EXE...]" >&2; exit 2; }
runs=$1
shift
exes=()
for exe in "$@"; do exes+=("$(realpath "$exe")"); done

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-pairs-XXXXXX")
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT
export DORVEL_DISABLE_UPDATE_CHECK=1
export DORVEL_WORKER_MODULES=${DORVEL_WORKER_MODULES:-$src/worker/node_modules}

# timed OUT COMMAND...: appends "wall/user" of COMMAND to OUT.
timed() {
    local out=$1
    shift
    /usr/bin/time -f "%e %U" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    cat "$work/time" >> "$out"
}

for n in "${!exes[@]}"; do
    d=$work/p$n
    DORVEL_HOME=$d/home "${exes[n]}" init "$d/thesis" >/dev/null
    python3 "$generator" "$d/thesis" >/dev/null
    sed -i 's/^mathtype: true/mathtype: false/' "$d/thesis/style.yml"
    cp "$d/thesis/manuscript.md" "$d/a.md"
    # The one-word edit: the first " the " of the body becomes " a ".
    python3 - "$d/a.md" "$d/b.md" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
at = text.find(" the ", text.find("\n---\n", 4) + 5)
open(sys.argv[2], "w", encoding="utf-8").write(text[:at] + " a " + text[at + 5:])
PY
    # The first build installs the runtime.
    (cd "$d/thesis" && DORVEL_HOME=$d/home "${exes[n]}" build docx >/dev/null 2>&1)
done
engine=$(ls -d "$work"/p0/home/runtime/*/bin/vqd-pandoc-worker | head -1)

echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
    for n in "${!exes[@]}"; do
        d=$work/p$n
        cp "$d/a.md" "$d/thesis/manuscript.md"
        rm -rf "$d"/home/projects/*/cache/citeproc
        (cd "$d/thesis" && DORVEL_HOME=$d/home timed "$work/cold$n" "${exes[n]}" build docx)
        cp "$d/b.md" "$d/thesis/manuscript.md"
        (cd "$d/thesis" && DORVEL_HOME=$d/home timed "$work/warm$n" "${exes[n]}" build docx)
        echo "run $i  exe $n  cold $(tail -1 "$work/cold$n")  warm $(tail -1 "$work/warm$n")"
    done
    (cd "$work/p0/thesis" && timed "$work/bare" "$engine" manuscript.md -o "$work/bare.docx" --citeproc)
    echo "run $i  bare engine  $(tail -1 "$work/bare")  load $(cut -d' ' -f1 /proc/loadavg)"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { cut -d' ' -f"$2" "$1" | median; }
bw=$(col "$work/bare" 1)
bu=$(col "$work/bare" 2)
echo "medians (wall s / user CPU s); bare engine $bw / $bu"
for n in "${!exes[@]}"; do
    awk -v e="${exes[n]}" -v cw="$(col "$work/cold$n" 1)" -v cu="$(col "$work/cold$n" 2)" \
        -v ww="$(col "$work/warm$n" 1)" -v wu="$(col "$work/warm$n" 2)" -v bw="$bw" -v bu="$bu" 'BEGIN {
        printf "%s\n  cold %6.2f / %6.2f  (%.2fx wall, %.2fx CPU)   warm %6.2f / %6.2f  (%.2fx wall, %.2fx CPU)\n",
            e, cw, cu, cw / bw, cu / bu, ww, wu, ww / bw, wu / bu }'
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
