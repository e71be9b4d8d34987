#!/usr/bin/env bash
# Sets up if needed, then builds the bundled sample project to DOCX and
# prints where the document went. While the build is still being written,
# it shows the command line and says which step is not available yet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
root=$(pwd)
dorvel=$root/build/src/cli/dorvel
demo=${DEMO_DIR:-$root/build/demo-project}
export DORVEL_HOME=${DORVEL_HOME:-$root/build/demo-home}
export DORVEL_DISABLE_UPDATE_CHECK=1

# Runs one demo step; a step that is not built yet ends the demo cleanly.
step() {
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  printf '%s\n' "$out"
  if [ "$rc" -ne 0 ]; then
    if grep -q "not available yet" <<<"$out"; then
      echo "[demo] This step is not available yet; the command line so far:"
      "$dorvel" --help
      exit 0
    fi
    exit "$rc"
  fi
}

rm -rf "$demo"
mkdir -p "$(dirname "$demo")"
step "$dorvel" init "$demo"
cd "$demo"
step "$dorvel" build docx
echo "Demo document: $demo/output/docx/manuscript.docx"
