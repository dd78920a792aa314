#!/usr/bin/env python3
"""Man pages of the Kivalo programs: one plain-text source each, packaging/man/<program>.1.md.

    make-man.py render SOURCE OUTPUT --version V [--date YYYY-MM-DD]
        writes the roff page (OUTPUT ending in .gz: compressed, reproducibly)
    make-man.py compress INPUT OUTPUT.gz
        compresses a document reproducibly (no name, no time in the header)
    make-man.py check SOURCE PROGRAM
        runs PROGRAM --help and fails, naming each difference, when the page and the help
        text disagree: every option of the help text is an item of the page and every
        option item of the page is in the help text; every command of the help text's usage
        lines is an item too. The rendered page must also pass groff without a warning.

The source format (a small subset of Markdown):

    # kivalo-results(1) -- show, write and export results files     title line: NAME section
    ## SYNOPSIS                                                       .SH; ### Sub: .SS
    `kivalo-results` `show` <FILE>                                    in SYNOPSIS each line
                                                                      stands alone
    Plain paragraphs, joined up; a blank line ends a paragraph.
    * `-o` <FILE>, `--output`=<FILE>:                                 an item (.TP): term line
      Description lines, indented.                                    ending in ':', text
                                                                      indented below it
    ```                                                               a literal block
    kivalo-results show set.csv
    ```
    Inline: `literal` bold, <placeholder> and *word* italic, **word** bold.
"""

import gzip
import io
import os
import re
import shutil
import subprocess
import sys

TITLE_RE = re.compile(r"^# ([A-Za-z0-9._-]+)\((\d)\) -- (.+)$")
OPTION_RE = re.compile(r"(?<![\w-])(--?[A-Za-z?][A-Za-z0-9-]*)")
ITEM_RE = re.compile(r"^\* (.+):$")


class SourceError(Exception):
    pass


def escape_text(text):
    """Roff-escapes plain text (not a whole line)."""
    return text.replace("\\", "\\e")


def escape_literal(text):
    """Roff-escapes literal text: options keep real minus signs."""
    return escape_text(text).replace("-", "\\-")


def inline(text):
    """Converts the inline markup of one line to roff."""
    out = []
    pos = 0
    pattern = re.compile(r"`([^`]+)`|<([^<>\s][^<>]*)>|\*\*([^*]+)\*\*|(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])")
    for match in pattern.finditer(text):
        out.append(escape_text(text[pos:match.start()]))
        literal, placeholder, bold, italic = match.groups()
        if literal is not None:
            out.append("\\fB" + escape_literal(literal) + "\\fR")
        elif placeholder is not None:
            out.append("\\fI" + escape_text(placeholder) + "\\fR")
        elif bold is not None:
            out.append("\\fB" + escape_text(bold) + "\\fR")
        else:
            out.append("\\fI" + escape_text(italic) + "\\fR")
        pos = match.end()
    out.append(escape_text(text[pos:]))
    line = "".join(out)
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def parse(source_text, source_name="source"):
    """The page as (name, section, summary, blocks). Blocks are tuples:
    ("sh", title) ("ss", title) ("para", [lines]) ("lines", [lines]) ("item", term, [paragraphs])
    ("literal", [lines])."""
    lines = source_text.splitlines()
    if not lines:
        raise SourceError("%s: empty" % source_name)
    title = TITLE_RE.match(lines[0])
    if not title:
        raise SourceError("%s:1: the first line must be '# name(section) -- summary'"
                          % source_name)
    name, section, summary = title.groups()
    blocks = []
    heading = None
    i = 1
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("### "):
            blocks.append(("ss", line[4:].strip()))
            i += 1
        elif line.startswith("## "):
            heading = line[3:].strip()
            blocks.append(("sh", heading))
            i += 1
        elif line.startswith("# "):
            raise SourceError("%s:%d: only the first line is a '# ' title" % (source_name, i + 1))
        elif line.startswith("```"):
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if i >= len(lines):
                raise SourceError("%s: a ``` block is not closed" % source_name)
            blocks.append(("literal", body))
            i += 1
        elif ITEM_RE.match(line):
            term = ITEM_RE.match(line).group(1)
            i += 1
            paragraphs, current = [], []
            while i < len(lines):
                text = lines[i]
                if text.startswith("  ") and text.strip():
                    current.append(text.strip())
                elif not text.strip() and i + 1 < len(lines) and lines[i + 1].startswith("  ") \
                        and lines[i + 1].strip():
                    if current:
                        paragraphs.append(current)
                    current = []
                else:
                    break
                i += 1
            if current:
                paragraphs.append(current)
            if not paragraphs:
                raise SourceError("%s:%d: item '%s' has no indented description"
                                  % (source_name, i, term))
            blocks.append(("item", term, paragraphs))
        elif line.startswith(" "):
            raise SourceError("%s:%d: indented text outside an item (use ``` for literal text)"
                              % (source_name, i + 1))
        else:
            body = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(
                    ("#", "```", " ")) and not ITEM_RE.match(lines[i]):
                body.append(lines[i].strip())
                i += 1
            blocks.append(("lines" if heading == "SYNOPSIS" else "para", body))
    return name, section, summary, blocks


def render(source_text, version, date="", source_name="source"):
    name, section, summary, blocks = parse(source_text, source_name)
    out = [
        '.\\" Generated by scripts/make-man.py from packaging/man/%s.%s.md; edit that file.'
        % (name, section),
        '.TH "%s" "%s" "%s" "Kivalo %s" "Kivalo Manual"' % (name.upper(), section, date, version),
        ".SH NAME",
        "%s \\- %s" % (escape_literal(name), escape_text(summary)),
    ]
    previous = None
    for block in blocks:
        kind = block[0]
        if kind == "sh":
            out.append(".SH " + escape_text(block[1]))
        elif kind == "ss":
            out.append(".SS " + escape_text(block[1]))
        elif kind == "para":
            if previous not in ("sh", "ss"):
                out.append(".PP")
            out.extend(inline(line) for line in block[1])
        elif kind == "lines":
            if previous not in ("sh", "ss"):
                out.append(".PP")
            for n, line in enumerate(block[1]):
                if n:
                    out.append(".br")
                out.append(inline(line))
        elif kind == "item":
            out.append(".TP")
            out.append(inline(block[1]))
            for n, paragraph in enumerate(block[2]):
                if n:
                    out.append(".IP")
                out.extend(inline(line) for line in paragraph)
        elif kind == "literal":
            out.append(".PP" if previous != "item" else ".IP")
            out.append(".RS 4" if previous != "item" else ".RS 0")
            out.append(".nf")
            for line in block[1]:
                text = escape_literal(line)
                out.append("\\&" + text if text.startswith((".", "'")) else text)
            out.append(".fi")
            out.append(".RE")
        previous = kind
    return name, section, "\n".join(out) + "\n"


def write_output(path, text):
    data = text.encode("utf-8")
    if path.endswith(".gz"):
        buffer = io.BytesIO()
        # No name and no time in the header: the same page gives the same bytes.
        with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, compresslevel=9,
                           mtime=0) as f:
            f.write(data)
        data = buffer.getvalue()
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


# ---- help text ------------------------------------------------------------------------

def help_options_and_commands(help_text, program):
    """Options that the help text defines (in its option lists and usage lines) and the
    commands of its usage lines."""
    options, commands = set(), set()
    lines = help_text.splitlines()
    in_usage = False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("Usage:"):
            in_usage = True
            stripped = stripped[len("Usage:"):].strip()
        elif in_usage and not stripped:
            in_usage = False
        if in_usage:
            words = stripped.split()
            if words and words[0] == program:
                if len(words) > 1 and re.fullmatch(r"[a-z][a-z-]*", words[1]):
                    commands.add(words[1])
            options.update(OPTION_RE.findall(stripped))
        elif stripped.startswith("-"):
            # An option list line: the options before the description column.
            head = re.split(r"\s{2,}", stripped, maxsplit=1)[0]
            options.update(OPTION_RE.findall(head))
    return options, commands


def page_items(blocks):
    """The options and the plain words that the page's items define."""
    options, words = set(), set()
    for block in blocks:
        if block[0] != "item":
            continue
        term = block[1]
        literals = re.findall(r"`([^`]+)`", term) or [term]
        for literal in literals:
            found = OPTION_RE.findall(literal)
            if found:
                options.update(found)
            elif re.fullmatch(r"[a-z][a-z-]*", literal.strip()):
                words.add(literal.strip())
    return options, words


def groff_warnings(roff):
    groff = shutil.which("groff")
    if groff is None:
        return ["groff is missing (Debian package groff-base): the page was not rendered"]
    result = subprocess.run([groff, "-k", "-man", "-Tutf8", "-ww", "-z"], input=roff.encode(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    messages = result.stderr.decode("utf-8", "replace").splitlines()
    if result.returncode != 0 and not messages:
        messages = ["groff ended with status %d" % result.returncode]
    return messages


def check(source_path, program_path):
    with open(source_path, encoding="utf-8") as f:
        source_text = f.read()
    faults = []
    try:
        name, section, _, blocks = parse(source_text, source_path)
        _, _, roff = render(source_text, "0", source_name=source_path)
    except SourceError as error:
        return [str(error)]
    program = os.path.basename(program_path)
    if name != program or section != "1":
        faults.append("%s: the page is %s(%s), the program %s(1)"
                      % (source_path, name, section, program))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run([program_path, "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, check=False, timeout=60)
    if result.returncode != 0:
        return faults + ["%s --help ended with status %d: %s" % (
            program, result.returncode, result.stderr.decode("utf-8", "replace").strip())]
    help_text = result.stdout.decode("utf-8", "replace")
    help_options, help_commands = help_options_and_commands(help_text, program)
    page_options, page_words = page_items(blocks)
    for option in sorted(help_options - page_options):
        faults.append("%s: '%s --help' shows %s, the page has no item for it"
                      % (source_path, program, option))
    for option in sorted(page_options - help_options):
        faults.append("%s: the page has an item for %s, which '%s --help' does not show"
                      % (source_path, option, program))
    for command in sorted(help_commands - page_words):
        faults.append("%s: '%s --help' shows the command %s, the page has no item for it"
                      % (source_path, program, command))
    for message in groff_warnings(roff):
        faults.append("%s: groff: %s" % (source_path, message))
    return faults


def main(argv):
    if len(argv) >= 4 and argv[1] == "render":
        source, output = argv[2], argv[3]
        rest = argv[4:]
        version, date = None, ""
        while rest:
            if rest[0] == "--version" and len(rest) > 1:
                version = rest[1]
            elif rest[0] == "--date" and len(rest) > 1:
                date = rest[1]
            else:
                print("make-man.py: unknown argument %s" % rest[0], file=sys.stderr)
                return 2
            rest = rest[2:]
        if version is None:
            print("make-man.py: render needs --version", file=sys.stderr)
            return 2
        with open(source, encoding="utf-8") as f:
            text = f.read()
        try:
            _, _, roff = render(text, version, date, source)
        except SourceError as error:
            print("make-man.py: %s" % error, file=sys.stderr)
            return 1
        write_output(output, roff)
        return 0
    if len(argv) == 4 and argv[1] == "compress":
        with open(argv[2], encoding="utf-8") as f:
            write_output(argv[3], f.read())
        return 0
    if len(argv) == 4 and argv[1] == "check":
        faults = check(argv[2], argv[3])
        for fault in faults:
            print(fault)
        if faults:
            return 1
        print("%s: in step with %s --help" % (argv[2], os.path.basename(argv[3])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
