#!/usr/bin/env bash
# Fails when a C++ file of the tree (generated ones aside) differs from what
# clang-format makes of it under .clang-format, and names each such file.
#   scripts/check-format.sh          check every C++ file of the tree
#   scripts/check-format.sh --fix    format them in place
# New files not yet added to git count too (git's ignore rules apply), so a
# file checked before `git add` is not passed over.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = "--fix" ] && fix=1
if ! command -v clang-format >/dev/null 2>&1; then
  echo "[format] clang-format is not installed: run scripts/setup.sh" >&2
  exit 1
fi

# Generated tables are left as their generators write them: the generators'
# --check tests compare the committed files with a fresh output byte for byte.
files() { git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' ':!:*/generated/*'; }
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$fix" = 1 ]; then
  files | xargs -0 -r -P "$jobs" -n 16 clang-format -i --style=file
  exit 0
fi
# clang-format's dry run names each line it would change. A batch reports
# its files in one short write, so parallel batches cannot mix their lines.
bad=$(files | xargs -0 -r -P "$jobs" -n 16 sh -c \
  'out=$(clang-format --style=file --dry-run "$@" 2>&1 |
     sed -n "s/^\([^:]*\):[0-9]*:[0-9]*: .*clang-format-violations.*/\1/p" | sort -u)
   [ -z "$out" ] || printf "%s\n" "$out"' sh | sort -u)
if [ -n "$bad" ]; then
  echo "[format] these files are not formatted as .clang-format says:" >&2
  printf '  %s\n' $bad >&2
  echo "[format] run scripts/check-format.sh --fix and commit the result" >&2
  exit 1
fi
echo "[format] every C++ file is formatted"
