#!/bin/bash
# Fetches Debian's source package of the installed Qt (qt6-base), with
# Debian's patches applied, into the cache unless it is there already, and
# prints its folder. apt finds it through a configuration of our own
# (enable-source-packages.sh), so the machine's apt stays as it is.
set -euo pipefail
here=$(dirname "$0")
. "$here/settings.sh"

if [ ! -f "$qt_source_dir/.complete" ]; then
    if ! apt-get "${apt_sources[@]}" source --print-uris "qt6-base=$qt_version" >/dev/null 2>&1; then
        "$here/enable-source-packages.sh" >&2
    fi
    download=$(mktemp -d "$cache/download.XXXXXX")
    (cd "$download" && apt-get "${apt_sources[@]}" source -q "qt6-base=$qt_version") >&2
    rm -rf "$qt_source_dir"
    mkdir -p "$cache/src"
    mv "$download"/qt6-base-*/ "$qt_source_dir"
    rm -rf "$download"
    touch "$qt_source_dir/.complete"
fi
echo "$qt_source_dir"
