"""The host's commands, read from their one table in the dispatcher
(src/dispatch/browser_tunnel_native_host.cpp): each name, and whether
handling it reaches the client application.

    commands(SOURCE_DIR) -> [(name, reaches_client), ...]
"""
import pathlib
import re
import sys

TABLE = "src/dispatch/browser_tunnel_native_host.cpp"
BLOCK = re.compile(r"BrowserTunnelNativeHost::commandTable\[\] = \{\n(.*?)\n\};", re.DOTALL)
ENTRY = re.compile(r'\{"(\w+)",\s*&BrowserTunnelNativeHost::\w+,\s*(true|false)\},')


def commands(source):
    """In the table's order. Exits when the table is not there, or holds
    anything that is not an entry this reads: a command it skipped would
    pass every check unseen."""
    text = (pathlib.Path(source) / TABLE).read_text()
    block = BLOCK.search(text)
    if not block:
        sys.exit(f"{TABLE}: no command table found")
    found = [(name, reaches == "true") for name, reaches in ENTRY.findall(block.group(1))]
    rest = ENTRY.sub("", re.sub(r"//[^\n]*", "", block.group(1))).strip()
    if rest or not found:
        sys.exit(f"{TABLE}: the command table holds what is not an entry: {rest[:200]!r}")
    return found
