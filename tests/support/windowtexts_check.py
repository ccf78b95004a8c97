#!/usr/bin/env python3
"""Checks that Qt Linguist sees every text the window shows, and that none lives elsewhere.

windowtexts_check.py LUPDATE TEXTS_FILE SOURCE_ROOT FOLDER...

1. lupdate, run on TEXTS_FILE with the project's marker, lists exactly the (context, text) pairs
   the file marks.
2. Every string literal in TEXTS_FILE with Chinese in it is marked.
3. No string literal with Chinese in it is left in the other sources of the FOLDERs (font family
   names excepted).
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CJK = re.compile(r"[\u4e00-\u9fff\u3000-\u303f\uff00-\uffef\u201c\u201d]")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
MARKER = re.compile(r'RN_TR_NOOP\(\s*"([^"]*)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)')
FONT_NAMES = {"宋体"}


def code_only(text):
    """The text with comments blanked out, keeping string literals and offsets."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i)
            end = len(text) if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text[i] == '"':
            m = LITERAL.match(text, i)
            end = m.end() if m else i + 1
            out.append(text[i:end])
            i = end
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def main():
    lupdate, texts_file, root = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    folders = sys.argv[4:]
    failures = []

    code = code_only(texts_file.read_text(encoding="utf-8"))
    marked = set()
    spans = []
    for m in MARKER.finditer(code):
        text = "".join(LITERAL.findall(m.group(2)))
        marked.add((m.group(1), text))
        spans.append(m.span())

    with tempfile.TemporaryDirectory() as tmp:
        ts = pathlib.Path(tmp) / "texts.ts"
        subprocess.run([lupdate, "-silent", "-tr-function-alias", "QT_TRANSLATE_NOOP+=RN_TR_NOOP",
                        str(texts_file), "-ts", str(ts)], check=True)
        listed = set()
        for context in ET.parse(ts).getroot().iter("context"):
            name = context.findtext("name")
            for message in context.iter("message"):
                listed.add((name, message.findtext("source")))

    if not marked:
        failures.append(f"{texts_file}: no marked texts")
    for pair in sorted(marked - listed):
        failures.append(f"lupdate does not list {pair}")
    for pair in sorted(listed - marked):
        failures.append(f"lupdate lists {pair}, which is not marked")

    for m in LITERAL.finditer(code):
        inside = any(a <= m.start() < b for a, b in spans)
        if CJK.search(m.group(1)) and not inside and m.group(1) not in FONT_NAMES:
            failures.append(f"{texts_file}: unmarked text \"{m.group(1)}\"")

    for folder in folders:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".cpp", ".h") or path.resolve() == texts_file.resolve():
                continue
            for m in LITERAL.finditer(code_only(path.read_text(encoding="utf-8"))):
                if CJK.search(m.group(1)) and m.group(1) not in FONT_NAMES:
                    failures.append(f"{path.relative_to(root)}: text \"{m.group(1)}\" outside "
                                    f"{texts_file.name}")

    for f in failures:
        print(f)
    print(f"{len(listed)} texts for translation")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
