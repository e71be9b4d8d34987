#!/usr/bin/env bash
# Times a warm one-word edit of the sample project (`dorvel init`) and of the
# thesis benchmark project: `dorvel build html --start-server` against the
# project's running service, beside the direct `dorvel build html`. Each run
# changes one word of the manuscript first, so the service converts anew
# instead of answering from its HTML cache. After each pair, where the time
# of one more service request went (the worker's filter and citation-reuse
# times, from its log) and the floor of a request: Pandoc alone on this
# manuscript, without dorvel's filters (worker/bench/request-floor.js).
#   scripts/bench-html-service.sh [runs]
# DORVEL names the executable (build/src/cli/dorvel by default); MAKE_THESIS
# the project generator (shared/bench/make-thesis.py beside the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
dorvel=$(realpath "${DORVEL:-build/src/cli/dorvel}")
make_thesis=${MAKE_THESIS:-$root/../shared/bench/make-thesis.py}
[ -f "$make_thesis" ] || make_thesis=/work/shared/bench/make-thesis.py
command -v hyperfine >/dev/null || { echo "bench-html-service.sh needs hyperfine" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-servicebench-XXXXXX")
export DORVEL_HOME=$work/home DORVEL_DISABLE_UPDATE_CHECK=1
# A port nothing listens on, chosen by the system.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
projects=()
cleanup() {
  for p in "${projects[@]}"; do (cd "$p" && "$dorvel" clean >/dev/null 2>&1) || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bench() {
  local name=$1 project=$2
  projects+=("$project")
  cd "$project"
  printf '\nThe edited word is w0.\n' >>manuscript.md
  # A new word every run, so no run finds its page in the service's cache.
  local edit="sed -i \"\\\$ s/w[0-9]*\\.\\\$/w\$(date +%s%N)./\" '$project/manuscript.md'"
  # The service's worker logs the time of each filter and of the reuse of
  # citation results.
  DORVEL_FILTER_CHAIN_TIMES=1 DORVEL_CITEPROC_PROFILE=1 \
    "$dorvel" build html --start-server --server-port "$port" >/dev/null 2>&1
  echo "== $name ($(wc -c <manuscript.md) bytes of Markdown)"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.json" --prepare "$edit" \
    -n "direct" "'$dorvel' build html" \
    -n "service" "'$dorvel' build html --start-server --server-port $port" | grep -E 'Time|±|direct|service' || true
  python3 - "$work/$name.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
d, s = r["direct"], r["service"]
print(f"   direct {d:.3f} s, through the service {s:.3f} s: {d / s:.1f}x faster")
PY
  local log
  log=$(grep -l "\"project_dir\": \"$project\"" "$DORVEL_HOME"/projects/*/work/native-v1/server-config.json)
  log=$(dirname "$log")/worker.log
  local before
  before=$(stat -c %s "$log")
  eval "$edit"
  local started
  started=$(date +%s%N)
  "$dorvel" build html --start-server --server-port "$port" >/dev/null 2>&1
  echo "   one more service request, $(( ($(date +%s%N) - started) / 1000000 )) ms; its filters and citation reuse:"
  tail -c +"$((before + 1))" "$log" | grep -E '^\[(filter chain|citeproc cache)\]' | sed 's/^/   /'
  echo "   the floor: Pandoc alone, without dorvel's filters (medians of 3):"
  node --single-threaded --no-turbo-fast-api-calls --no-warnings "$root/worker/bench/request-floor.js" 3 \
    "$DORVEL_HOME"/runtime/*/pandoc/pandoc-html.yml "$project/manuscript.md"
  "$dorvel" clean >/dev/null
}

"$dorvel" init "$work/sample" >/dev/null
bench sample "$work/sample"
"$dorvel" init "$work/thesis" >/dev/null
python3 "$make_thesis" "$work/thesis" >/dev/null
bench thesis "$work/thesis"
