#!/usr/bin/env bash
# Sets up if needed, then builds the bundled sample project to DOCX and
# prints where the document went.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
root=$(pwd)
demo=${DEMO_DIR:-$root/build/demo-project}
export DORVEL_HOME=${DORVEL_HOME:-$root/build/demo-home}
export DORVEL_DISABLE_UPDATE_CHECK=1
rm -rf "$demo"
mkdir -p "$demo"
"$root/build/src/cli/dorvel" init "$demo"
(cd "$demo" && "$root/build/src/cli/dorvel" build docx)
echo "Demo document: $demo/output/docx/manuscript.docx"
