#!/usr/bin/env bash
# Times `dorvel build html` of the sample project (`dorvel init`) and of the
# thesis benchmark project beside the bare engine run on the same input: the
# same defaults file, metadata file, resource path and front-matter-free
# manuscript. The difference is dorvel's own share: settings, style sheet,
# post-processing and writing.
#   scripts/bench-html.sh [runs]
# DORVEL names the executable (build/src/cli/dorvel by default); MAKE_THESIS
# the project generator (shared/bench/make-thesis.py beside the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
dorvel=$(realpath "${DORVEL:-build/src/cli/dorvel}")
make_thesis=${MAKE_THESIS:-$root/../shared/bench/make-thesis.py}
[ -f "$make_thesis" ] || make_thesis=/work/shared/bench/make-thesis.py
command -v hyperfine >/dev/null || { echo "bench-html.sh needs hyperfine" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-htmlbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export DORVEL_HOME=$work/home DORVEL_DISABLE_UPDATE_CHECK=1
# dorvel points the engine at its modules itself; the bare run needs them named.
export DORVEL_WORKER_MODULES=${DORVEL_WORKER_MODULES:-$root/worker/node_modules}

bench() {
  local name=$1 project=$2
  cd "$project"
  "$dorvel" build html >/dev/null
  local runtime metadata
  runtime=$(find "$DORVEL_HOME/runtime" -mindepth 1 -maxdepth 1 -type d | head -1)
  metadata=$(find "$DORVEL_HOME/projects" -name 'metadata-*.yml' | head -1)
  # The manuscript without its front matter, as the build hands it to Pandoc.
  awk 'NR==1 && /^---[ \t]*$/ {fm=1; next} fm && /^---[ \t]*$/ {fm=0; next} !fm' manuscript.md >"$work/input.md"
  local engine=("$runtime/bin/vqd-pandoc-worker" --defaults "$runtime/pandoc/pandoc-html.yml"
                --resource-path "$project" --metadata-file "$metadata" --output "$work/bare.html" "$work/input.md")
  echo "== $name ($(wc -c <manuscript.md) bytes of Markdown)"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    -n "dorvel build html" "'$dorvel' build html" \
    -n "bare engine" "$(printf '%q ' "${engine[@]}")" | grep -E 'Time|±|dorvel build html|bare engine' || true
  python3 - "$work/$name.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
d, b = r["dorvel build html"], r["bare engine"]
print(f"   dorvel {d:.3f} s, bare engine {b:.3f} s, dorvel's own share {100 * (d - b) / d:.1f}%")
PY
}

"$dorvel" init "$work/sample" >/dev/null
bench sample "$work/sample"
"$dorvel" init "$work/thesis" >/dev/null
python3 "$make_thesis" "$work/thesis" >/dev/null
bench thesis "$work/thesis"
