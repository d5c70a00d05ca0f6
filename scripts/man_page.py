#!/usr/bin/env python3
"""Turns a plain-text manual (cli/orvanta-cli.txt, app/orvanta.txt) into a man page.

    man_page.py --title orvanta-cli --section 1 --source "Orvanta 1.0" IN.txt OUT.1

The text's layout is its markup:
  - a line in capitals at the left margin starts a section (NAME, SYNOPSIS, ...);
  - under NAME, "name - what it does"; SYNOPSIS and EXAMPLES are kept line for line;
  - a line followed by lines indented deeper is a term (a command, an option, a variable) and
    those lines its description; deeper lines that come before the description's first line
    continue the term;
  - "term  text" (two blanks or more) is a term whose description starts on the same line and
    continues at the column where it started;
  - "- " starts a bullet, continued two columns further in;
  - a line starting with "{" starts a literal block (JSON) that lasts while lines are indented
    deeper than it;
  - any other lines at one indentation run together into one filled paragraph.
Blank lines separate paragraphs. Only the man(7) macros every man reader knows are used.
"""
import argparse
import re
import sys

SECTION = re.compile(r"^[A-Z][A-Z ]*[A-Z]$")
INLINE_TERM = re.compile(r"^(\S(?:.*?\S)?)  +(\S.*)$")
# A term's placeholders (DATABASE, FILE, N) are set in italics, its options in bold.
TERM_TOKEN = re.compile(r"(-{1,2}[A-Za-z][-A-Za-z]*)|\b([A-Z][A-Z_]*)\b")
MAN_REFERENCE = re.compile(r"\b([a-z][-a-z]*)\((\d)\)")


def escape(text):
    out = []
    for ch in text.replace("\\", "\\e").replace("-", "\\-"):
        out.append(ch if ord(ch) < 128 else "\\[u%04X]" % ord(ch))
    line = "".join(out)
    # A line starting with a dot or an apostrophe would be read as a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def term(text):
    """A term: its first word bold, then options bold and placeholders italic."""
    first, _, rest = text.partition(" ")
    parts = ["\\fB" + escape(first) + "\\fR"]
    pos = 0
    formatted = ""
    for m in TERM_TOKEN.finditer(rest):
        formatted += escape(rest[pos:m.start()])
        if m.group(1):
            formatted += "\\fB" + escape(m.group(1)) + "\\fR"
        else:
            formatted += "\\fI" + escape(m.group(2)) + "\\fR"
        pos = m.end()
    formatted += escape(rest[pos:])
    if rest:
        parts.append(formatted)
    return " ".join(parts)


def prose(text):
    """Running text: "name(1)" references set in bold."""
    pieces, pos = [], 0
    for m in MAN_REFERENCE.finditer(text):
        pieces.append(escape(text[pos:m.start()]))
        pieces.append("\\fB" + escape(m.group(1)) + "\\fR(" + m.group(2) + ")")
        pos = m.end()
    pieces.append(escape(text[pos:]))
    return "".join(pieces)


class Line:
    def __init__(self, raw):
        self.text = raw.strip()
        self.indent = len(raw) - len(raw.lstrip(" "))

    @property
    def blank(self):
        return not self.text


def deeper(lines, i, indent):
    """The end of the run of lines after i indented deeper than `indent` (blank lines inside it
    belong to it)."""
    j = i + 1
    while j < len(lines):
        if lines[j].blank:
            k = j
            while k < len(lines) and lines[k].blank:
                k += 1
            if k < len(lines) and lines[k].indent > indent:
                j = k
                continue
            break
        if lines[j].indent <= indent:
            break
        j += 1
    return j


def starts_block(line):
    return line.text.startswith("- ") or line.text.startswith("{")


def parse(lines):
    """Items: ("para", [texts]), ("break",), ("term", text, items), ("bullet", items),
    ("literal", [raw lines]), ("nested", items)."""
    items = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.blank:
            items.append(("break",))
            i += 1
            continue
        end = deeper(lines, i, line.indent)
        children = lines[i + 1:end]
        if line.text.startswith("{"):
            base = line.indent
            items.append(("literal", [" " * (l.indent - base) + l.text for l in lines[i:end]]))
        elif line.text.startswith("- "):
            first = Line(" " * (line.indent + 2) + line.text[2:])
            items.append(("bullet", parse([first] + children)))
        elif INLINE_TERM.match(line.text):
            m = INLINE_TERM.match(line.text)
            column = line.indent + len(line.text) - len(m.group(2))
            first = Line(" " * column + m.group(2))
            items.append(("term", m.group(1), parse([first] + children)))
        elif children and not starts_block(next(c for c in children if not c.blank)):
            body_indent = min(c.indent for c in children if not c.blank)
            k = 0
            name = line.text
            while k < len(children) and not children[k].blank and children[k].indent > body_indent:
                name += " " + children[k].text
                k += 1
            items.append(("term", name, parse(children[k:])))
        else:
            if items and items[-1][0] == "para":
                items[-1][1].append(line.text)
            else:
                items.append(("para", [line.text]))
            if children:
                items.append(("nested", parse(children)))
        i = end
    return items


def emit(items, out, in_body):
    """Writes `items`. In a term's or bullet's body the first paragraph follows the term's line
    directly and later ones keep the body's indent (.IP); terms and bullets inside a body stand
    in a relative inset (.RS/.RE)."""
    first = in_body
    inset = False

    def close_inset():
        nonlocal inset
        if inset:
            out.append(".RE")
            inset = False

    for item in items:
        kind = item[0]
        if kind == "break":
            continue
        if kind in ("term", "bullet", "nested"):
            if in_body and not inset:
                out.append(".RS")
                inset = True
            if kind == "term":
                out.append(".TP")
                out.append(term(item[1]))
                emit(item[2], out, True)
            elif kind == "bullet":
                out.append(".IP \\(bu 2")
                emit(item[1], out, True)
            else:
                emit(item[1], out, False)
            first = False
            continue
        close_inset()
        if not first:
            out.append(".IP" if in_body else ".PP")
        first = False
        if kind == "para":
            out.extend(prose(t) for t in item[1])
        elif kind == "literal":
            out.append(".nf")
            out.extend(escape(t) if t.strip() else "" for t in item[1])
            out.append(".fi")
    close_inset()


def convert(text, title, section, source, manual):
    sections = []
    for raw in text.splitlines():
        raw = raw.rstrip()
        if SECTION.match(raw):
            sections.append((raw, []))
        elif sections:
            sections[-1][1].append(raw)
        elif raw:
            raise SystemExit("man_page.py: text before the first section: " + raw)
    # Left-adjusted and unhyphenated: the text is full of names, paths and options that read
    # badly when split or spread.
    out = ['.TH "%s" "%s" "" "%s" "%s"' % (title.upper(), section, source, manual), ".nh", ".ad l"]
    for name, body in sections:
        out.append(".SH " + name)
        lines = [Line(l) for l in body]
        while lines and lines[-1].blank:
            lines.pop()
        while lines and lines[0].blank:
            lines.pop(0)
        if name == "NAME":
            what = " ".join(l.text for l in lines)
            program, _, summary = what.partition(" - ")
            out.append(escape(program) + " \\- " + escape(summary))
        elif name in ("SYNOPSIS", "EXAMPLES"):
            out.append(".nf")
            for l in lines:
                if l.blank:
                    out.append("")
                elif name == "SYNOPSIS":
                    out.append(term(l.text))
                else:
                    out.append(escape(l.text))
            out.append(".fi")
        else:
            emit(parse(lines), out, False)
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description="Plain-text manual to man page.")
    ap.add_argument("--title", required=True)
    ap.add_argument("--section", default="1")
    ap.add_argument("--source", default="")
    ap.add_argument("--manual", default="User Commands")
    ap.add_argument("input")
    ap.add_argument("output")
    a = ap.parse_args()
    with open(a.input, encoding="utf-8") as f:
        page = convert(f.read(), a.title, a.section, a.source, a.manual)
    with open(a.output, "w", encoding="ascii") as f:
        f.write(page)


if __name__ == "__main__":
    sys.exit(main())
