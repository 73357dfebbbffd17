#!/bin/bash
# Lets apt fetch Debian's source packages without changing the machine's
# apt: writes one deb-src entry for each archive and suite that apt already
# takes binary packages from, read from both forms of apt's source lists,
# into a sources list of our own in the cache, and reads its package lists
# into a lists folder of our own there (the options in `apt_sources`, from
# settings.sh). An archive listed twice (once in sources.list and once in a
# .sources file, which apt accepts) still gets one entry, with the
# Signed-By of whichever entry names one: two entries that disagree on it
# would make apt refuse every command.
set -euo pipefail
. "$(dirname "$0")/settings.sh"

lists=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && lists+=("$file")
done

# Each binary entry as "URI<TAB>suite<TAB>components<TAB>signed-by", then
# one deb822 stanza per URI and suite.
entries() {
    awk '
    function emit(uris, suites, components, signedBy,   u, s, nu, ns, ul, sl) {
        nu = split(uris, ul, /[ \t]+/); ns = split(suites, sl, /[ \t]+/)
        for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
            if (ul[u] != "" && sl[s] != "") print ul[u] "\t" sl[s] "\t" components "\t" signedBy
    }
    function flush() {
        if (isDeb && enabled) emit(uris, suites, components, signedBy)
        isDeb = 0; enabled = 1; uris = suites = components = signedBy = ""; key = ""
    }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
        if ($0 ~ /^[ \t]*$/) { flush(); next }
        if ($0 ~ /^#/) next
        if ($0 ~ /^[ \t]/) next  # a continued value, such as a key written inline
        key = tolower($0); sub(/:.*/, "", key)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
        if (key == "types") isDeb = (" " value " ") ~ /[ \t]deb[ \t]/
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "components") components = value
        else if (key == "signed-by") signedBy = value
        else if (key == "enabled") enabled = (tolower(value) != "no")
        next
    }
    {
        line = $0; sub(/#.*/, "", line)
        n = split(line, f, /[ \t]+/); i = 1
        if (f[i] == "") i++
        if (f[i] != "deb") next
        i++; signed = ""
        if (f[i] ~ /^\[/) {
            while (i <= n) {
                option = f[i]; gsub(/[\[\]]/, "", option)
                if (option ~ /^signed-by=/) { sub(/^signed-by=/, "", option); signed = option }
                if (f[i++] ~ /\]$/) break
            }
        }
        uri = f[i++]; suite = f[i++]; comps = ""
        for (; i <= n; i++) if (f[i] != "") comps = comps (comps == "" ? "" : " ") f[i]
        emit(uri, suite, comps, signed)
    }
    END { flush() }
    ' "${lists[@]}"
}

stanzas() {
    awk -F '\t' '
    {
        key = $1 "\t" $2
        if (!(key in seen)) { seen[key] = 1; order[++n] = key; signedBy[key] = "" }
        nc = split($3, c, " ")
        for (i = 1; i <= nc; i++) if (!((key, c[i]) in has)) {
            has[key, c[i]] = 1; components[key] = components[key] (components[key] == "" ? "" : " ") c[i]
        }
        if (signedBy[key] == "" && $4 != "") signedBy[key] = $4
    }
    END {
        for (k = 1; k <= n; k++) {
            split(order[k], part, "\t")
            print "Types: deb-src"
            print "URIs: " part[1]
            print "Suites: " part[2]
            print "Components: " components[order[k]]
            if (signedBy[order[k]] != "") print "Signed-By: " signedBy[order[k]]
            print ""
        }
    }'
}

entries | stanzas >"$apt_private/deb-src.sources.new"
if [ ! -s "$apt_private/deb-src.sources.new" ]; then
    echo "No binary package archive is configured for apt: nothing to take source packages from." >&2
    exit 1
fi
mv "$apt_private/deb-src.sources.new" "$apt_private/deb-src.sources"
apt-get "${apt_sources[@]}" update -q
echo "Debian's source packages are listed in $apt_private"
