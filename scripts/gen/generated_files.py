"""What the table generators of scripts/gen share: writing their committed
outputs, or with --check telling which of them differ from a fresh run (the
CTest of each generator runs it so), and string literals of C++ and Lua.
"""
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parents[2]


def write_or_check(outputs, argv=None):
    """Writes each path of `outputs` (path to text), or with --check in
    `argv` (default: the command line) writes nothing and names each output
    that is missing or differs. Returns the exit status: 1 when one does."""
    argv = sys.argv[1:] if argv is None else argv
    stale = []
    for out, text in outputs.items():
        if "--check" in argv:
            if not out.exists() or out.read_text(encoding="utf-8") != text:
                stale.append(out)
        else:
            out.parent.mkdir(parents=True, exist_ok=True)
            out.write_text(text, encoding="utf-8")
    script = pathlib.Path(sys.argv[0]).resolve()
    for out in stale:
        print(f"{out.relative_to(root)} is out of date; run {script.relative_to(root)}", file=sys.stderr)
    return 1 if stale else 0


# Control characters with an escape of their own in both languages; any
# other byte below 0x20, and DEL, is written in octal (C++) or decimal (Lua)
# with three digits, so that a digit after it is not read as part of it.
_NAMED = {"\t": "\\t", "\n": "\\n", "\v": "\\v", "\f": "\\f", "\r": "\\r", "\\": "\\\\", '"': '\\"'}


def _literal(text, numeric):
    out = []
    for c in text:
        if c in _NAMED:
            out.append(_NAMED[c])
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\" + numeric(ord(c)))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def cpp_string(text):
    """A C++ string literal of the text (UTF-8 source)."""
    return _literal(text, lambda n: f"{n:03o}")


def lua_string(text):
    """A Lua string literal of the text (UTF-8 source)."""
    return _literal(text, lambda n: f"{n:03d}")


def cpp_char(c):
    """A C++ character literal of one ASCII character."""
    if len(c) != 1 or ord(c) > 0x7F:
        raise SystemExit(f"not one ASCII character: {c!r}")
    inner = cpp_string(c)[1:-1]
    return "'" + ("\\'" if c == "'" else inner.replace('\\"', '"')) + "'"
