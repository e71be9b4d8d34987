#!/usr/bin/env bash
# Wall time and peak memory of `dorvel build` (DOCX, MathType off) beside the
# bare engine with --citeproc on the same manuscript, in one run, the three
# alternating RUNS times per input; medians are shown. Each run measures
#   cold  a build with the project's reused citation results removed;
#   warm  then a build after a one-word edit away from the citations, with
#         the results of the cold build in place;
#   bare  the engine alone: `vqd-pandoc-worker manuscript.md --citeproc`.
# Inputs: generated manuscripts of 100 KB, 300 KB, 1 MB and 2 MB
# (worker/bench/make-manuscript.js), the thesis project of the shared
# benchmark generator (thesis) and the same with twice the chapters
# (thesis2). Peak memory is the largest sum of resident memory over the
# build's whole process tree (dorvel and every child), sampled every 20 ms;
# user CPU seconds of the tree are shown beside the wall times, for a loaded
# machine. The edit alternates between two texts, so every warm build's
# output is compared with the next cold build of the same text, and cold
# builds of one text with each other: "identical" says that they all agree
# byte for byte.
#   scripts/bench-build.sh [RUNS] [INPUT...]   (default 5; 100k 300k 1m 2m thesis)
# Environment: DORVEL (the program, default build/src/cli/dorvel),
# THESIS_GENERATOR (default /work/shared/bench/make-thesis.py), KEEP=1 keeps
# the work folder.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dorvel=${DORVEL:-$src/build/src/cli/dorvel}
generator=${THESIS_GENERATOR:-/work/shared/bench/make-thesis.py}
runs=${1:-5}
shift || true
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=(100k 300k 1m 2m thesis)

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-bench-XXXXXX")
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT
export DORVEL_HOME=$work/home DORVEL_DISABLE_UPDATE_CHECK=1
export DORVEL_WORKER_MODULES=${DORVEL_WORKER_MODULES:-$src/worker/node_modules}

# measure OUT COMMAND...: runs COMMAND, writes "seconds peak_kib status" to OUT.
cat > "$work/measure.py" <<'EOF'
import os, subprocess, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
page = os.sysconf("SC_PAGE_SIZE") // 1024

def tree_rss(root):
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(name))
        except OSError:
            pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * page
        except OSError:
            pass
        todo.extend(parents.get(pid, []))
    return total

start = time.monotonic()
child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(out + ".err", "w"))
peak = 0
while child.poll() is None:
    peak = max(peak, tree_rss(child.pid))
    time.sleep(0.02)
seconds = time.monotonic() - start
user = os.times().children_user
with open(out, "w") as f:
    f.write(f"{seconds:.3f} {peak} {child.returncode} {user:.3f}\n")
EOF

measure() { python3 "$work/measure.py" "$@"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

make_input() {
    local name=$1 dir=$work/$1
    case "$name" in
        thesis|thesis2)
            "$dorvel" init "$dir" >/dev/null
            if [ "$name" = thesis2 ]; then python3 "$generator" "$dir" --chapters 20 >/dev/null
            else python3 "$generator" "$dir" >/dev/null; fi
            sed -i 's/^mathtype: true/mathtype: false/' "$dir/style.yml"
            ;;
        *k|*m)
            local kb=${name%[km]}
            [ "${name: -1}" = m ] && kb=$((kb * 1024))
            mkdir -p "$dir"
            node "$src/worker/bench/make-manuscript.js" "$dir" "$kb" >/dev/null
            echo "mathtype: false" > "$dir/style.yml"
            ;;
        *) echo "unknown input: $name" >&2; exit 2 ;;
    esac
    # The one-word edit: the first " the " of the body becomes " a ".
    python3 - "$dir/manuscript.md" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
start = text.find("\n---\n", 4) + 5 if text.startswith("---\n") else 0
at = text.find(" the ", start)
if at < 0:
    sys.exit("no word to edit in " + path)
open(path + ".a", "w", encoding="utf-8").write(text)
open(path + ".b", "w", encoding="utf-8").write(text[:at] + " a " + text[at + 5:])
PY
}

for name in "${inputs[@]}"; do make_input "$name"; done
# The first build installs the runtime; the bare engine is the one it holds.
(cd "$work/${inputs[0]}" && "$dorvel" build docx >/dev/null)
engine=$(ls -d "$DORVEL_HOME"/runtime/*/bin/vqd-pandoc-worker | head -1)

echo "dorvel: $dorvel ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'))"
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs per input: $runs, alternating; medians (wall seconds, user CPU seconds in brackets)"
printf '%-8s %7s %16s %16s %16s %6s %6s %8s %8s  %s\n' input size "cold build" "warm edit" "bare engine" cold warm "peak" "peak bare" outputs
declare -A cold_median
# run_build NAME KIND: one build of the project; appends "wall peak user" to
# $work/NAME.KIND and its output digest to $work/NAME.KIND.digests.
run_build() {
    local name=$1 kind=$2 dir=$work/$1
    (cd "$dir" && measure "$work/m" "$dorvel" build docx)
    read -r s p status u < "$work/m"
    [ "$status" = 0 ] || { echo "dorvel build failed on $name:" >&2; cat "$work/m.err" >&2; exit 1; }
    echo "$s $p $u" >> "$work/$name.$kind"
    sha256sum "$dir"/output/docx/*.docx | cut -d' ' -f1 >> "$work/$name.$kind.digests"
}
for name in "${inputs[@]}"; do
    dir=$work/$name
    rm -f "$work/$name".*
    for i in $(seq "$runs"); do
        # Odd runs build text a cold, then text b warm; even runs the reverse.
        if [ $((i % 2)) = 1 ]; then first=a second=b; else first=b second=a; fi
        cp -p "$dir/manuscript.md.$first" "$dir/manuscript.md"
        rm -rf "$DORVEL_HOME"/projects/*/cache/citeproc
        run_build "$name" cold
        cp -p "$dir/manuscript.md.$second" "$dir/manuscript.md"
        run_build "$name" warm
        (cd "$dir" && measure "$work/m" "$engine" manuscript.md -o "$work/bare.docx" --citeproc)
        read -r s p status u < "$work/m"
        [ "$status" = 0 ] || { echo "bare engine failed on $name:" >&2; cat "$work/m.err" >&2; exit 1; }
        echo "$s $p $u" >> "$work/$name.bare"
    done
    col() { cut -d' ' -f"$2" "$work/$name.$1" | median; }
    c=$(col cold 1); w=$(col warm 1); e=$(col bare 1)
    cu=$(col cold 3); wu=$(col warm 3); eu=$(col bare 3)
    cp_=$(col cold 2); ep=$(col bare 2)
    # Warm build i made the text that cold build i+1 made; cold builds of
    # the same text (every other run) agree.
    same=identical
    mapfile -t cd < "$work/$name.cold.digests"
    mapfile -t wd < "$work/$name.warm.digests"
    for ((k = 0; k + 1 < ${#cd[@]}; k++)); do
        [ "${wd[k]}" = "${cd[k + 1]}" ] || same=DIFFERENT
        if [ $((k + 2)) -lt ${#cd[@]} ]; then [ "${cd[k]}" = "${cd[k + 2]}" ] || same=DIFFERENT; fi
    done
    size=$(du -k "$dir/manuscript.md" | cut -f1)
    cold_median[$name]=$c
    awk -v n="$name" -v k="$size" -v c="$c" -v w="$w" -v e="$e" -v cu="$cu" -v wu="$wu" -v eu="$eu" \
        -v cp="$cp_" -v ep="$ep" -v s="$same" 'BEGIN {
        printf "%-8s %4d KB %7.2f s (%5.1f) %7.2f s (%5.1f) %7.2f s (%5.1f) %5.2fx %5.2fx %5.0f MB %5.0f MB  %s\n",
            n, k, c, cu, w, wu, e, eu, c / e, w / e, cp / 1024, ep / 1024, s }'
done
if [ -n "${cold_median[1m]:-}" ] && [ -n "${cold_median[2m]:-}" ]; then
    awk -v a="${cold_median[1m]}" -v b="${cold_median[2m]}" 'BEGIN { printf "2 MB / 1 MB cold build time: %.2f\n", b / a }'
fi
if [ -n "${cold_median[thesis]:-}" ] && [ -n "${cold_median[thesis2]:-}" ]; then
    awk -v a="${cold_median[thesis]}" -v b="${cold_median[thesis2]}" 'BEGIN { printf "thesis2 / thesis cold build time: %.2f\n", b / a }'
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
