# Sourced by the thesis benchmarks: makes the thesis benchmark project in a
# private directory that is removed on exit. Sets dorvel (the executable:
# DORVEL, else build/src/cli/dorvel), work (the private directory, holding
# DORVEL_HOME) and project (the project, made by `dorvel init` and the
# generator MAKE_THESIS, else shared/bench/make-thesis.py beside the
# checkout), and enters the project. $1 names the private directory.
# THESIS_LANG=zh makes the Chinese thesis instead: `dorvel init --lang zh-cn`
# and scripts/make-thesis-zh.py (MAKE_THESIS still overrides the generator).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
dorvel=$(realpath "${DORVEL:-build/src/cli/dorvel}")
init_lang=()
if [ "${THESIS_LANG:-en}" = zh ]; then
  make_thesis=${MAKE_THESIS:-$root/scripts/make-thesis-zh.py}
  init_lang=(--lang zh-cn)
else
  make_thesis=${MAKE_THESIS:-$root/../shared/bench/make-thesis.py}
  [ -f "$make_thesis" ] || make_thesis=/work/shared/bench/make-thesis.py
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-$1-XXXXXX")
[ "${KEEP:-}" = 1 ] && echo "work folder kept: $work" >&2 || trap 'rm -rf "$work"' EXIT
export DORVEL_HOME=$work/home DORVEL_DISABLE_UPDATE_CHECK=1
project=$work/thesis
"$dorvel" init "$project" "${init_lang[@]}" >/dev/null
python3 "$make_thesis" "$project"
cd "$project"
