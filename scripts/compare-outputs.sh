#!/usr/bin/env bash
# Builds the same projects with two dorvel executables and says whether every
# output agrees byte for byte: the sample project in English and in Chinese
# (`dorvel init`, `init --lang zh-cn`) to docx, latex, json and html, its
# reply letter and a conversion of its DOCX; the thesis of the shared
# benchmark generator with MathType on (built twice, the second time over
# the first build's caches, then converted) and off. It is the check of a
# change that must not change what dorvel writes.
#   scripts/compare-outputs.sh BEFORE AFTER
# BEFORE and AFTER are dorvel executables (for the commit before a change,
# build it in a second build folder or keep a copy of build/src/cli/dorvel;
# the runtime travels inside the executable). Both run on the same project
# copies at the same absolute paths, with their own fresh DORVEL_HOME, so
# paths written into outputs and messages agree.
#
# Compared: every file the commands leave in the projects (outputs,
# converted Markdown and media), each command's exit status, standard
# output and standard error. A DOCX is compared part by part, in the order
# of its entries; the one difference allowed is the dcterms:created and
# dcterms:modified dates of docProps/core.xml, which are blanked on both
# sides (the build dates them by the manuscript's time, which the copies
# keep, so they agree as well unless SOURCE_DATE_EPOCH differs), and a
# citation style property of docProps/custom.xml written as the runtime's
# full path (.../runtime/DIGEST/pandoc/csl/NAME), which is compared as the
# name from pandoc/ on, the form builds have written since. A JSON output
# names that style by its full path, which holds the runtime's digest: the
# digest is blanked there, since it changes with every change of the
# runtime's files. Messages
# are compared with the random names of private work folders
# (dorvel-build-XXXXXX and the like) written as dorvel-NAME-*, and without
# the "Pandoc is still converting (N s)..." lines, whose count follows the
# machine's speed.
# Environment: THESIS_GENERATOR (default /work/shared/bench/make-thesis.py),
# CHAPTERS (thesis chapters, default 2), DORVEL_WORKER_MODULES (default
# worker/node_modules of this checkout), KEEP=1 keeps the work folder.
# Exit status: 0 when everything agrees, 1 when something differs, 2 on a
# usage error.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
    echo "usage: scripts/compare-outputs.sh BEFORE AFTER  (two dorvel executables)" >&2
    exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
generator=${THESIS_GENERATOR:-/work/shared/bench/make-thesis.py}
chapters=${CHAPTERS:-2}
export DORVEL_WORKER_MODULES=${DORVEL_WORKER_MODULES:-$src/worker/node_modules}
export DORVEL_DISABLE_UPDATE_CHECK=1
unset SOURCE_DATE_EPOCH VQD_MANUSCRIPT_FILE VQD_STYLE_FILE VQD_REFERENCE_DOC VQD_PROJECT_NAME

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvel-compare-XXXXXX")
[ "${KEEP:-}" = 1 ] && echo "work folder: $work" || trap 'rm -rf "$work"' EXIT

# The projects, made once and copied for each executable with their times,
# so both builds date their documents alike.
fixtures=$work/fixtures
mkdir -p "$fixtures"
export DORVEL_HOME=$work/fixture-home
"$before" init "$fixtures/en" >/dev/null
"$before" init --lang zh-cn "$fixtures/zh" >/dev/null
"$before" init "$fixtures/thesis-on" >/dev/null
python3 "$generator" "$fixtures/thesis-on" --chapters "$chapters" >/dev/null
cp -a "$fixtures/thesis-on" "$fixtures/thesis-off"
sed -i 's/^mathtype: true/mathtype: false/' "$fixtures/thesis-off/style.yml"
grep -q '^mathtype: false' "$fixtures/thesis-off/style.yml" || echo "mathtype: false" >> "$fixtures/thesis-off/style.yml"
find "$fixtures" -exec touch -h -d @1700000000 {} +

# run_all: every command in the projects under $work/run, each command's
# status, standard output and standard error in $work/run/logs.
run_all() {
    local exe=$1 run=$work/run
    rm -rf "$run"
    mkdir -p "$run/logs" "$run/tmp"
    cp -a "$fixtures/en" "$fixtures/zh" "$fixtures/thesis-on" "$fixtures/thesis-off" "$run/"
    export DORVEL_HOME=$run/home XDG_CACHE_HOME=$run/xdg-cache TMPDIR=$run/tmp
    local n=0
    step() {  # step PROJECT ARGS...
        local project=$1
        shift
        n=$((n + 1))
        local log
        log=$run/logs/$(printf '%02d' "$n")-$project-$(echo "$*" | tr ' /' '__')
        local status=0
        (cd "$run/$project" && "$exe" "$@" >"$log.out" 2>"$log.err") || status=$?
        echo "$status" >"$log.status"
    }
    for project in en zh; do
        for target in docx latex json html; do step "$project" build "$target"; done
        step "$project" build-reply reply_to_reviewers.md
        step "$project" convert output/docx/manuscript.docx
    done
    step thesis-on build docx
    cp "$run/thesis-on/output/docx/manuscript.docx" "$run/thesis-on/cold.docx"
    step thesis-on build docx
    step thesis-on convert output/docx/manuscript.docx
    step thesis-off build docx
    unset XDG_CACHE_HOME
    export TMPDIR=${TMPDIR_SAVED:-/tmp}
}

TMPDIR_SAVED=${TMPDIR:-/tmp}
for side in before after; do
    exe=$before
    [ "$side" = after ] && exe=$after
    run_all "$exe"
    rm -rf "$work/run/home" "$work/run/xdg-cache" "$work/run/tmp"
    mv "$work/run" "$work/$side"
done

python3 - "$work/before" "$work/after" <<'PY'
import io, pathlib, re, sys, zipfile
before, after = map(pathlib.Path, sys.argv[1:])
DATES = re.compile(rb"(<dcterms:(?:created|modified)\b[^>]*>)[^<]*(</dcterms:(?:created|modified)>)")
WORK = re.compile(rb"dorvel-([a-z]+)-[A-Za-z0-9]{6}")
RUNTIME_CSL = re.compile(rb"<vt:lpwstr>[^<]*/runtime/[0-9a-f]+/(pandoc/csl/[^<]*)</vt:lpwstr>")
RUNTIME_DIGEST = re.compile(rb"/runtime/[0-9a-f]{64}/")
PROGRESS = re.compile(rb"^\[[A-Za-z]+\] Pandoc is still converting \(\d+ s\)\.\.\.\n", re.M)

def log_text(data):
    return PROGRESS.sub(b"", WORK.sub(rb"dorvel-\1-*", data))

def docx_parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = []
        for info in z.infolist():
            body = z.read(info)
            if info.filename == "docProps/core.xml":
                body = DATES.sub(rb"\1\2", body)
            elif info.filename == "docProps/custom.xml":
                body = RUNTIME_CSL.sub(rb"<vt:lpwstr>\1</vt:lpwstr>", body)
            parts.append((info.filename, body))
        return parts

def same(path, a, b):
    if a == b:
        return True, False
    if path.suffix == ".docx":
        try:
            return docx_parts(a) == docx_parts(b), True
        except zipfile.BadZipFile:
            return False, False
    if path.suffix == ".json":
        blank = lambda data: RUNTIME_DIGEST.sub(b"/runtime/DIGEST/", data)
        return blank(a) == blank(b), True
    if path.parent.name == "logs":
        return log_text(a) == log_text(b), True
    return False, False

files = lambda root: {p.relative_to(root) for p in root.rglob("*") if p.is_file()}
a_files, b_files = files(before), files(after)
differ = []
for rel in sorted(a_files ^ b_files):
    differ.append(f"only {'before' if rel in a_files else 'after'}: {rel}")
normalised = []
for rel in sorted(a_files & b_files):
    ok, by_norm = same(rel, (before / rel).read_bytes(), (after / rel).read_bytes())
    if not ok:
        differ.append(f"differs: {rel}")
    elif by_norm:
        normalised.append(rel)
outputs = [r for r in a_files & b_files if r.parts[0] != "logs"]
failed = [r for r in a_files if r.suffix == ".status" and (before / r).read_text().strip() != "0"]
print(f"compared {len(a_files & b_files)} files ({len(outputs)} in the projects, "
      f"{len(a_files & b_files) - len(outputs)} command logs); "
      f"{len(normalised)} equal only after blanking core.xml dates, runtime style paths and digests, work-folder names or progress lines")
for rel in normalised:
    print(f"  normalised: {rel}")
for r in sorted(failed):
    print(f"note: a command failed on both sides alike: {r.stem}")
if differ:
    print("DIFFERENT:")
    for line in differ:
        print("  " + line)
    sys.exit(1)
print("identical")
PY
