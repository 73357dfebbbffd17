#!/usr/bin/python3
"""Each fact of the documents has one home; this fails when a document
restates one that lives elsewhere.

    check_documents.py SOURCE_DIR

- The commands and their errors live in docs/extension-protocol.md: the
  README names no error text and has no section on a command.
- The commands are those of the dispatcher's table (command_table.py):
  docs/extension-protocol.md has a section on each and on no other, and
  docs/schema a request and a response schema for each and for no other.
- The time limits live in docs/client-protocol.md ("Time limits"): no other
  document states one.
- Every browser list and policy folder is made from the browser table
  (docs/browsers.md, the man pages, the Debian package's description): no
  hand-written document names four browsers in one sentence, or a policy
  folder.
- Every link between the documents leads somewhere: to a file that exists,
  and to a heading of it where it names one.
- The host has no options: no document, script or package check runs it
  with one (its version comes from "hello", the doctor or the package).
"""
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
import command_table

ERRORS = [
    "Invalid native message",
    "Unsupported native command",
    "Invalid browser tunnel request",
    "Start Ostrel Client before using Browser Tunnel",
    "Ostrel Client did not connect in time",
    "Native response too large",
]
# The host's time limits as a document would write them.
TIME_LIMIT = re.compile(r"\b(400 ?ms|1(\.5)? ?s\b|2(\.5)? ?s\b|50 ?s\b|52 ?s\b|"
                        r"(1|1\.5|2|2\.5|50|52) seconds?\b)")
BROWSERS = {
    "chromium": r"chromium",
    "chrome": r"(google[- ])?chrome\b",
    "edge": r"(microsoft[- ])?edge\b",
    "brave": r"brave",
    "vivaldi": r"vivaldi",
    "thorium": r"thorium",
    "firefox": r"firefox",
    "librewolf": r"librewolf",
    "waterfox": r"waterfox",
    "floorp": r"floorp",
}
POLICY_FOLDER = re.compile(r"/etc/[\w/.-]*policies/managed")
# The host run with an option, as a person or a script would type it.
HOST_OPTION = re.compile(r"ostrel-browser-tunnel-host\S*\s+--?[a-z]|\$\{?host\}?\"?\s+--[a-z]")


def sentences(text):
    # Markdown and roff alike: join the lines of a paragraph, split at full
    # stops, table cells and list items.
    text = re.sub(r"\n(?!\n)", " ", text)
    return re.split(r"(?<=[.;:|])\s|\n\n|\s[-*]\s", text)


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    found = set()
    for line in path.read_text().splitlines():
        match = re.match(r"#+ (.*)", line)
        if match:
            heading = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower())
            found.add(heading.replace(" ", "-"))
    return found


def broken_links(source, path):
    problems = []
    for target in re.findall(r"\]\(([^)\s]+)\)", path.read_text()):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = (path.parent / file).resolve() if file else path
        if not linked.exists():
            problems.append(f"{path.relative_to(source)} links to {target}, which is not there")
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            problems.append(f"{path.relative_to(source)} links to {target}: no such heading")
    return problems


def documented_commands(source, commands):
    """What the protocol document and the schemas say the commands are,
    against the table."""
    problems = []
    protocol = (source / "docs/extension-protocol.md").read_text()
    section = re.search(r"^## Commands\n(.*?)(?=^## )", protocol, re.MULTILINE | re.DOTALL)
    sections = set(re.findall(r"^### (\S+)$", section.group(1), re.MULTILINE)) if section else set()
    schemas = {}
    for kind in ("request", "response"):
        schemas[kind] = {p.name[: -len(f".{kind}.json")]
                         for p in (source / "docs/schema").glob(f"*.{kind}.json")}
    schemas["response"].discard("error")
    for document, what, found in [
            ("docs/extension-protocol.md", "a section on", sections),
            ("docs/schema", "a request schema for", schemas["request"]),
            ("docs/schema", "a response schema for", schemas["response"])]:
        for command in sorted(found - set(commands)):
            problems.append(f"{document} has {what} {command}, which the host's command "
                            "table lacks")
        for command in sorted(set(commands) - found):
            problems.append(f"{document} lacks {what} {command}, a command of the host's table")
    return problems


def main(source):
    source = pathlib.Path(source)
    commands = [name for name, _ in command_table.commands(source)]
    problems = documented_commands(source, commands)

    readme = (source / "README.md").read_text()
    for error in ERRORS:
        if error in readme:
            problems.append(f"README.md names the error \"{error}\": its home is "
                            "docs/extension-protocol.md")
    for command in commands:
        if re.search(rf'^#+ .*\b{command}\b', readme, re.MULTILINE):
            problems.append(f"README.md has a section on {command}: its home is "
                            "docs/extension-protocol.md")

    written = [source / "README.md", source / "debian/control",
               source / "examples/extension/README.md"]
    written += sorted(p for p in (source / "docs").glob("*.md") if p.name != "browsers.md")
    written += sorted((source / "packaging").glob("*.1.in"))
    written += sorted((source / "docs/schema").glob("*.json"))
    for path in written:
        name = path.relative_to(source)
        text = path.read_text()
        if path.name != "client-protocol.md" and path.suffix != ".in":
            for line in text.splitlines():
                match = TIME_LIMIT.search(line)
                if match:
                    problems.append(f"{name} states the time limit \"{match.group(0)}\": "
                                    "link to docs/client-protocol.md#time-limits instead")
        for match in POLICY_FOLDER.finditer(text):
            problems.append(f"{name} names the policy folder {match.group(0)} by hand: "
                            "point to docs/browsers.md")
        for sentence in sentences(text):
            named = {b for b, pattern in BROWSERS.items()
                     if re.search(rf"\b{pattern}", sentence, re.IGNORECASE)}
            if len(named) >= 4:
                problems.append(f"{name} lists browsers by hand ({', '.join(sorted(named))}): "
                                "make the list from the browser table or point to "
                                "docs/browsers.md\n    " + sentence.strip()[:200])

    runners = written + [source / "docs/browsers.md"]
    runners += sorted(p for p in (source / "scripts").rglob("*") if p.is_file())
    runners += sorted(p for p in (source / "debian/tests").glob("*") if p.is_file())
    runners += sorted(p for p in (source / "packaging").rglob("*.in") if p.is_file())
    for path in runners:
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if HOST_OPTION.search(line):
                problems.append(f"{path.relative_to(source)}:{number} runs the host with an "
                                "option, which it ignores: ask it \"hello\" instead\n    "
                                + line.strip()[:200])

    for path in [source / "README.md", source / "examples/extension/README.md",
                 *sorted((source / "docs").glob("*.md"))]:
        problems += broken_links(source, path)

    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print(f"{len(written)} documents keep each fact in its one home")


if __name__ == "__main__":
    main(*sys.argv[1:])
