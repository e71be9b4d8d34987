#!/usr/bin/env bash
# Times `dorvel build` of the thesis benchmark project (about 2,000
# equations) with MathType conversion off, on with an empty equation cache,
# and on with a full one, on 2 cores and on every core. The difference to the
# build without conversion is what the equation pass adds; the goal for a
# full cache is 0.3 s at most. Each build also shows the peak memory of the
# formula helpers together (sampled; goal: under 300 MB in all), how many
# ran, and the processor time of the build and the part of it that the
# helpers took. Then the pass alone, cold and warm on 2 cores, on the marked
# DOCX of the last build (goal: under 3 s cold for 2,000 distinct formulas),
# with the same processor-time split for the whole benchmark run.
#   scripts/bench-equations.sh [runs] [--distinct]
# STAGES=1 times the stages of each build (see build below).
# --distinct makes every formula of the thesis distinct
# (scripts/make-thesis-distinct.py), so that an empty cache converts 2,000.
# DORVEL names the executable (build/src/cli/dorvel by default); MAKE_THESIS
# the project generator (shared/bench/make-thesis.py beside the checkout);
# PASS_BENCH the pass benchmark (build/bench/dorvel_docx_equations_bench);
# PASS_BENCH_BEFORE another build's pass benchmark, run in turn with this
# one on the same marked DOCX, for figures side by side under one load;
# DORVEL_BEFORE another build's executable, whose builds run in turn with
# this one's in every round (each line names the executable).
set -euo pipefail
runs=3
distinct=0
for arg in "$@"; do
  case "$arg" in
    --distinct) distinct=1 ;;
    *) runs=$arg ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
pass_bench=$(realpath -m "${PASS_BENCH:-$here/../build/bench/dorvel_docx_equations_bench}")
if [ "$distinct" = 1 ]; then
  export SHARED_MAKE_THESIS=${MAKE_THESIS:-}
  export MAKE_THESIS=$here/make-thesis-distinct.py
fi
source "$here/thesis-project.sh" eqbench

# The resident memory of the running formula helpers of one build (the
# descendants of process $1; other builds on the machine do not count)
# together, in kB, how many there are, and the processor time each has used
# so far (pid=ticks, comma-separated).
helpers_now() {
  local total=0 count=0 pid rss ticks=
  local tree
  tree=$(ps -e -o pid=,ppid=,args= 2>/dev/null | awk -v root="$1" '
    { parent[$1] = $2; line[$1] = $0 }
    END {
      for (p in line) {
        if (line[p] !~ /formula-helper\/main\.js/) continue
        for (q = parent[p]; q != "" && q != 0 && q != 1; q = parent[q]) if (q == root) { print p; break }
      }
    }')
  for pid in $tree; do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${rss:-0})); count=$((count + 1))
    # utime and stime: the fields after the parenthesised command name.
    # A helper that ended meanwhile has no ticks (skipped by the caller).
    ticks+="$pid=$({ sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; } 2>/dev/null || true),"
  done
  echo "$total $count $ticks"
}

# Runs "$@" in the background and samples its helpers until it ends; sets
# peak (kB), most (helpers at once), helper_cpu (seconds: the last processor
# time seen of each helper, a sample interval short at most) and status (the
# exit status of "$@").
sample_helpers() {
  "$@" &
  local job=$! total count ticks pair pairs
  local -A used=()
  peak=0 most=0 status=0
  while kill -0 "$job" 2>/dev/null; do
    read -r total count ticks < <(helpers_now "$job")
    [ "$total" -gt "$peak" ] && peak=$total
    [ "$count" -gt "$most" ] && most=$count
    IFS=, read -ra pairs <<<"$ticks"
    for pair in "${pairs[@]}"; do
      [ -n "${pair#*=}" ] && used[${pair%%=*}]=${pair#*=}
    done
    sleep 0.1
  done
  wait "$job" || status=$?
  local sum=0
  for pair in "${used[@]}"; do sum=$((sum + pair)); done
  helper_cpu=$(awk -v t="$sum" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", t / hz}')
}

# One build: its wall time in seconds, the largest resident set of one
# process in MB, the helpers' peak together and their most at once, and the
# statistics line; then the processor time of the build with its children
# and the helpers' part of it; with STAGES=1 (and strace) also the time
# before, in and after the Pandoc engine, which on a loaded machine says
# more than the whole build's time (the engine's own time swings by
# seconds).
build() {
  local log=$work/build.log trace=()
  [ "${STAGES:-0}" = 1 ] && trace=(strace -f -qq --seccomp-bpf -ttt -e trace=execve,exit_group -o "$work/trace")
  sample_helpers /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" "${trace[@]}" "$exe" build "${extra[@]}" \
    >/dev/null 2>"$log"
  if [ "$status" != 0 ]; then
    echo "failed (exit status $status): $(tail -n 1 "$log")"
    return
  fi
  read -r seconds kb user sys <"$work/time"
  printf '%8.2f s %7.0f MB  helpers %4.0f MB (%d)  %s\n' "$seconds" "$((kb / 1024))" "$((peak / 1024))" "$most" \
    "$(grep -o '\[mathtype\].*' "$log" || echo '-')"
  echo "                 MathType warnings: $(grep -c '^\[WARN\] MathType' "$log" || true);" \
    "processor $(cpu_split "$user" "$sys")"
  [ "${#trace[@]}" = 0 ] || stages "$work/trace"
}

# The stages of a build from its trace: the engine is the first process
# started with "pandoc" in its command line, from its start to its exit.
stages() {
  local engine
  engine=$(grep ' execve(' "$1" | grep -m1 pandoc | awk '{print $1}')
  awk -v engine="$engine" '
    NR == 1 { start = $2 }
    { end = $2 }
    $1 == engine && /execve\(/ && !began { began = $2 }
    $1 == engine && /exit_group\(/ { ended = $2 }
    END { printf "                 before the engine %.2f s, the engine %.2f s, after it %.2f s\n",
                 began - start, ended - began, end - ended }' "$1"
}

# "N s, helpers M s (P%)" from the user and system seconds of a run and
# helper_cpu.
cpu_split() {
  awk -v u="$1" -v s="$2" -v h="$helper_cpu" \
    'BEGIN {t = u + s; p = 0; if (t > 0) p = 100 * h / t; printf "%.1f s, helpers %.1f s (%.0f%%)", t, h, p}'
}

echo "== load: $(uptime)"
all=$(nproc)
executables=("$dorvel")
[ -z "${DORVEL_BEFORE:-}" ] || executables=("$(realpath "$DORVEL_BEFORE")" "$dorvel")
for cores in 2 "$all"; do
  pin=(taskset -c "0-$((cores - 1))")
  echo "== $cores cores"
  for run in $(seq "$runs"); do
    for exe in "${executables[@]}"; do
      [ "${#executables[@]}" = 1 ] || echo "-- $exe (load: $(uptime | sed 's/.*load average: //'))"
      extra=(--no-mathtype); echo -n "off           "; build "${pin[@]}"
      rm -rf "$DORVEL_HOME"/projects/*/cache/mathtype
      extra=(); echo -n "on, empty     "; build "${pin[@]}"
      extra=(); echo -n "on, full      "; build "${pin[@]}"
    done
  done
done

# The pass alone on the marked DOCX a build leaves in VQD_MATHTYPE_WORK_DIR.
if [ -x "$pass_bench" ]; then
  marked_dir=$work/marked
  mkdir -p "$marked_dir"
  VQD_MATHTYPE_WORK_DIR=$marked_dir "$dorvel" build >/dev/null 2>&1 || true
  marked=$(ls "$marked_dir"/*.marked.docx 2>/dev/null | head -n 1 || true)
  if [ -n "$marked" ]; then
    benches=("$pass_bench")
    [ -z "${PASS_BENCH_BEFORE:-}" ] || benches=("$(realpath "$PASS_BENCH_BEFORE")" "$pass_bench")
    for round in 1 2; do
      for bench in "${benches[@]}"; do
        [ "$round" = 1 ] || [ "${#benches[@]}" -gt 1 ] || continue
        echo "== the pass alone on 2 cores ($bench on $marked; load: $(uptime | sed 's/.*load average: //'))"
        sample_helpers /usr/bin/time -f '%U %S' -o "$work/time" env DORVEL_EQUATION_BENCH_DOCX="$marked" \
          taskset -c 0-1 "$bench" --benchmark_filter='OnDocx/threads:2' --benchmark_repetitions="$runs" \
          --benchmark_report_aggregates_only=true >"$work/bench.log" 2>&1 || true
        grep -E 'OnDocx' "$work/bench.log" | grep -vE '_(mean|stddev|cv) ' || true
        read -r user sys <"$work/time"
        echo "   processor of the whole run (cold and warm, every repetition): $(cpu_split "$user" "$sys")"
      done
    done
  fi
fi
