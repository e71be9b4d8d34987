#!/usr/bin/env bash
# Wall time and peak memory of `dorvel build` (DOCX, MathType off) beside the
# bare engine with --citeproc on the same manuscript, in one run, the two
# alternating RUNS times per input; medians are shown. Inputs: generated
# manuscripts of 100 KB, 300 KB, 1 MB and 2 MB (worker/bench/make-manuscript.js)
# and the thesis project of the shared benchmark generator. Peak memory is
# the largest sum of resident memory over the build's whole process tree
# (dorvel and every child), sampled every 20 ms. Every build's output digest
# is compared with the first build's, so a run also shows that builds are
# reproducible byte for byte.
#   scripts/bench-build.sh [RUNS] [INPUT...]      (default 5; 100k 300k 1m 2m thesis)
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
with open(out, "w") as f:
    f.write(f"{seconds:.3f} {peak} {child.returncode}\n")
EOF

measure() { python3 "$work/measure.py" "$@"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

make_input() {
    local name=$1 dir=$work/$1
    case "$name" in
        thesis)
            "$dorvel" init "$dir" >/dev/null
            python3 "$generator" "$dir" >/dev/null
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
}

for name in "${inputs[@]}"; do make_input "$name"; done
# The first build installs the runtime; the bare engine is the one it holds.
(cd "$work/${inputs[0]}" && "$dorvel" build docx >/dev/null)
engine=$(ls -d "$DORVEL_HOME"/runtime/*/bin/vqd-pandoc-worker | head -1)

echo "dorvel: $dorvel ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'))"
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs per input: $runs, alternating; medians"
printf '%-8s %9s %12s %12s %7s %10s %10s  %s\n' input size "dorvel build" "bare engine" ratio "peak build" "peak bare" outputs
declare -A build_median
for name in "${inputs[@]}"; do
    dir=$work/$name
    : > "$work/$name.build"
    : > "$work/$name.bare"
    digests=()
    for i in $(seq "$runs"); do
        (cd "$dir" && measure "$work/m" "$dorvel" build docx)
        read -r s p status < "$work/m"
        [ "$status" = 0 ] || { echo "dorvel build failed on $name:" >&2; cat "$work/m.err" >&2; exit 1; }
        echo "$s $p" >> "$work/$name.build"
        digests+=("$(sha256sum "$dir"/output/docx/*.docx | cut -d' ' -f1)")
        (cd "$dir" && measure "$work/m" "$engine" manuscript.md -o "$work/bare.docx" --citeproc)
        read -r s p status < "$work/m"
        [ "$status" = 0 ] || { echo "bare engine failed on $name:" >&2; cat "$work/m.err" >&2; exit 1; }
        echo "$s $p" >> "$work/$name.bare"
    done
    b=$(cut -d' ' -f1 "$work/$name.build" | median)
    e=$(cut -d' ' -f1 "$work/$name.bare" | median)
    bp=$(cut -d' ' -f2 "$work/$name.build" | median)
    ep=$(cut -d' ' -f2 "$work/$name.bare" | median)
    same=identical
    for d in "${digests[@]}"; do [ "$d" = "${digests[0]}" ] || same=DIFFERENT; done
    size=$(du -k "$dir/manuscript.md" | cut -f1)
    build_median[$name]=$b
    awk -v n="$name" -v k="$size" -v b="$b" -v e="$e" -v bp="$bp" -v ep="$ep" -v s="$same" 'BEGIN {
        printf "%-8s %6d KB %10.2f s %10.2f s %6.2fx %7.0f MB %7.0f MB  %s\n", n, k, b, e, b / e, bp / 1024, ep / 1024, s }'
done
if [ -n "${build_median[1m]:-}" ] && [ -n "${build_median[2m]:-}" ]; then
    awk -v a="${build_median[1m]}" -v b="${build_median[2m]}" 'BEGIN { printf "2 MB / 1 MB build time: %.2f\n", b / a }'
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
