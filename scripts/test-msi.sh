#!/bin/bash
# Tests the Windows installers under Wine, both of them (for all users and
# per user), signed with a throwaway certificate made here: installs a
# build, then acts as a browser would for each registry key (the 64-bit
# view's default value, the manifest it names, the "path" in it resolved
# beside it, the executable started, one ping); upgrades to a build of the
# next version, installs a rebuild of that same version, tries a downgrade,
# and uninstalls, checking files, keys (both views) and uninstall entries at
# every step. What Wine cannot show: UAC, SmartScreen, real browsers.
#
#   scripts/test-msi.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh
scripts/install-deps.sh --msi --wine --mingw

read_project
later=${version%.*}.$((${version##*.} + 1))

work=$(mktemp -d)
# Wine reads the arguments it is given, and the paths below, as UTF-8.
export LC_ALL=C.UTF-8
export WINEPREFIX="$work/wine"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== a throwaway signing certificate"
openssl rand -hex 16 >"$work/password"
openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=Ostrel Browser Tunnel test signing" \
    -keyout "$work/key.pem" -out "$work/cert.pem" -passout "file:$work/password" 2>/dev/null
export OSTREL_SIGN_CERT="$work/cert.pem" OSTREL_SIGN_KEY="$work/key.pem"
export OSTREL_SIGN_PASSWORD_FILE="$work/password"

echo "== the installers: $version, $later, and $later rebuilt"
packages=build/packages
build() { # version, folder
    scripts/package.sh --msi --version "$1" >/dev/null
    mkdir -p "$work/$2"
    mv "$packages/ostrel-browser-tunnel-$1-x64.msi" "$packages/ostrel-browser-tunnel-$1-x64-per-user.msi" \
        "$work/$2/"
}
build "$later" later
osslsigncode verify -CAfile "$work/cert.pem" -in build/msi/stage/bin/ostrel-browser-tunnel-host.exe \
    >/dev/null || fail "the host is not signed"
build "$later" rebuilt
build "$version" first
for msi in "$work"/*/*.msi; do
    osslsigncode verify -CAfile "$work/cert.pem" -in "$msi" >/dev/null || fail "$msi is not signed"
done
cp "$work/first/ostrel-browser-tunnel-$version-x64.msi" "$packages/"
cp "$work/first/ostrel-browser-tunnel-$version-x64-per-user.msi" "$packages/"

echo "== a Wine prefix"
wine_prefix "$WINEPREFIX"

# The default value of a key in one registry view, or nothing.
registry_value() { # key, 32|64
    { wine reg query "$1" /ve "/reg:$2" 2>/dev/null || true; } | tr -d '\r' \
        | sed -n 's/^ *(Default) *REG_SZ *//p; s/^ *<NO NAME> *REG_SZ *//p' | head -n1
}
# Every uninstall entry of ours, as "DisplayName DisplayVersion", in both
# hives and views.
uninstall_entries() {
    local hive view
    for hive in HKLM HKCU; do
        for view in 32 64; do
            { wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s \
                "/reg:$view" 2>/dev/null || true; } | tr -d '\r' \
                | awk '/^HK/ { ours = 0 } /DisplayName.*Ostrel Browser Tunnel/ { ours = 1 }
                       ours && /DisplayVersion/ { print $NF }'
        done
    done | sort -u
}
msiexec() { # arguments...; prints the exit status (Wine cuts it to 8 bits)
    local status=0
    wine msiexec "$@" /qn </dev/null >/dev/null 2>&1 || status=$?
    echo "$status"
}
printf '\x1b\x00\x00\x00{"id":"1","command":"ping"}' >"$work/ping"
printf '\x20\x00\x00\x00{"id":"1","ok":true,"result":{}}' >"$work/pong"
keys=("Google\\Chrome:chromium" "Chromium:chromium" "Microsoft\\Edge:chromium" "Mozilla:firefox")

check_installed() { # hive, expected version
    local hive=$1 expected=$2 entry browser kind key manifest unix_manifest path
    for entry in "${keys[@]}"; do
        browser=${entry%%:*}
        kind=${entry##*:}
        key="$hive\\Software\\$browser\\NativeMessagingHosts\\$host_name"
        manifest=$(registry_value "$key" 64)
        [ -n "$manifest" ] || fail "no $key in the 64-bit view"
        # HKCU\Software is one key in both views; HKLM's views are apart.
        if [ "$hive" = HKLM ] && [ -n "$(registry_value "$key" 32)" ]; then
            fail "$key is in the 32-bit view as well"
        fi
        case "$manifest" in
            *"$host_name.$kind.json") ;;
            *) fail "$key names $manifest" ;;
        esac
        unix_manifest=$(winepath -u "$manifest" 2>/dev/null)
        [ -f "$unix_manifest" ] || fail "$key names $manifest, which is not there"
        path=$(manifest_path "$unix_manifest")
        [ -f "$(dirname "$unix_manifest")/$path" ] || fail "$manifest names $path, not beside it"
        wine "$(dirname "$unix_manifest")/$path" <"$work/ping" >"$work/answer" 2>/dev/null \
            || fail "$path did not run"
        cmp -s "$work/answer" "$work/pong" || fail "$path answered: $(od -c "$work/answer")"
    done
    [ "$(uninstall_entries)" = "$expected" ] \
        || fail "uninstall entries: $(uninstall_entries | tr '\n' ' '), not $expected alone"
    echo "installed $expected: every key leads to a host that answers"
}
check_gone() { # hive, install folder (Unix)
    local hive=$1 folder=$2 entry key view
    [ ! -e "$folder" ] || fail "$folder is left: $(find "$folder")"
    for entry in "${keys[@]}"; do
        key="$hive\\Software\\${entry%%:*}\\NativeMessagingHosts\\$host_name"
        for view in 32 64; do
            if wine reg query "$key" "/reg:$view" >/dev/null 2>&1; then
                fail "$key is left in the $view-bit view"
            fi
        done
    done
    for view in 32 64; do
        if wine reg query "$hive\\Software\\Ostrel" "/reg:$view" >/dev/null 2>&1; then
            fail "$hive\\Software\\Ostrel is left in the $view-bit view"
        fi
    done
    [ -z "$(uninstall_entries)" ] || fail "uninstall entries left: $(uninstall_entries)"
    echo "uninstalled: no file, folder, key or uninstall entry left"
}

drive_c="$WINEPREFIX/drive_c"
for scope in machine user; do
    if [ "$scope" = machine ]; then
        suffix=-x64.msi hive=HKLM folder="$drive_c/Program Files/Ostrel Browser Tunnel"
    else
        suffix=-x64-per-user.msi hive=HKCU
        folder="$drive_c/users/$(id -un)/AppData/Local/Programs/Ostrel Browser Tunnel"
    fi
    first=$(winepath -w "$work/first/ostrel-browser-tunnel-$version$suffix")
    upgrade=$(winepath -w "$work/later/ostrel-browser-tunnel-$later$suffix")
    rebuilt=$(winepath -w "$work/rebuilt/ostrel-browser-tunnel-$later$suffix")

    echo "== for $scope: install $version"
    [ "$(msiexec /i "$first")" = 0 ] || fail "installing $version failed"
    check_installed "$hive" "$version"
    echo "== for $scope: upgrade to $later"
    [ "$(msiexec /i "$upgrade")" = 0 ] || fail "upgrading to $later failed"
    check_installed "$hive" "$later"
    echo "== for $scope: a rebuild of $later"
    [ "$(msiexec /i "$rebuilt")" = 0 ] || fail "installing the rebuild failed"
    check_installed "$hive" "$later"
    echo "== for $scope: a downgrade to $version is refused"
    [ "$(msiexec /i "$first")" != 0 ] || fail "the downgrade was not refused"
    check_installed "$hive" "$later"
    echo "== for $scope: uninstall"
    [ "$(msiexec /x "$rebuilt")" = 0 ] || fail "uninstalling failed"
    check_gone "$hive" "$folder"
done
echo "== the doctor, as it finds each registration"
doctor="$root/build/msi/stage/bin/ostrel-browser-tunnel-doctor.exe"
osslsigncode verify -CAfile "$work/cert.pem" -in "$doctor" >/dev/null || fail "the doctor is not signed"
# One browser's part of the doctor's report, as --json gives it.
report_on() { # browser
    { wine "$doctor" --json </dev/null 2>/dev/null || true; } | tr -d '\r' \
        | jq -c --arg browser "$1" '.browsers[] | select(.browser == $browser)'
}
# Whether that report holds: a jq condition on it, with $text and $version
# at hand.
expect() { # browser, condition, [text]
    local report
    report=$(report_on "$1")
    jq -e --arg text "${3:-}" --arg version "$version" "$2" <<<"$report" >/dev/null \
        || fail "the doctor on $1 did not give $2 ${3:-}: $report"
}
problem() { echo "any(.problems[]; startswith(\$text))"; }
chrome_key="HKLM\\Software\\Google\\Chrome\\NativeMessagingHosts\\$host_name"
# Installed where the path has spaces and letters outside ASCII, which the
# command interpreter that Chrome's family starts hosts through must pass on.
installed_dir="C:/Prögrämme für Alle/Ostrel Browser Tunnel"
[ "$(msiexec /i "$(winepath -w "$work/first/ostrel-browser-tunnel-$version-x64.msi")" \
    "INSTALLDIR=${installed_dir//\//\\}")" = 0 ] || fail "installing $version failed"
# The installer's keys make no browser installed; the files a browser
# writes do.
for browser in google-chrome firefox; do
    expect "$browser" '.installed | not'
done
windows_folder() { # variable
    winepath -u "$(wine cmd /c "echo %$1%" </dev/null 2>/dev/null | tr -d '\r')"
}
local_app_data=$(windows_folder LOCALAPPDATA)
app_data=$(windows_folder APPDATA)
mkdir -p "$local_app_data/Google/Chrome/User Data" "$app_data/Mozilla/Firefox"
echo '{}' >"$local_app_data/Google/Chrome/User Data/Local State"
printf '[General]\nStartWithLastProfile=1\n' >"$app_data/Mozilla/Firefox/profiles.ini"
echo "counts a browser installed by its own files, not by the installer's keys"
expect google-chrome '.manifest == $text' "$installed_dir/$host_name.chromium.json"
expect google-chrome '.hostResponds and .hostVersion == $version'
expect firefox '.manifest == $text' "$installed_dir/$host_name.firefox.json"
expect firefox '.hostResponds and .hostVersion == $version'
echo "finds the per-machine installer's registration, and its host answers as each browser starts it"

# How each browser starts the host, told by a stand-in that answers with
# the program that started it, its arguments and its standard input, from
# a folder with spaces and letters outside ASCII as well.
stand_in_dir="$drive_c/Ostrel Ständ-in/bin"
mkdir -p "$stand_in_dir"
x86_64-w64-mingw32-gcc-posix -O2 -o "$stand_in_dir/ostrel-browser-tunnel-host.exe" \
    "$root/tests/packaging/stand_in_host_win.c" -lshell32
cp "$root/build/msi/stage/bin/$host_name."*.json "$stand_in_dir/"
stand_in_windows='C:\Ostrel Ständ-in\bin'
wine reg add "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\$host_name" /ve \
    /d "$stand_in_windows\\$host_name.chromium.json" /f >/dev/null 2>&1
wine reg add "HKCU\\Software\\Mozilla\\NativeMessagingHosts\\$host_name" /ve \
    /d "$stand_in_windows\\$host_name.firefox.json" /f >/dev/null 2>&1
started_as() { # browser: the stand-in's account of how it was started
    report_on "$1" | jq -r .hostVersion
}
origin=$(jq -r '.allowed_origins[0]' "$stand_in_dir/$host_name.chromium.json")
extension=$(jq -r '.allowed_extensions[0]' "$stand_in_dir/$host_name.firefox.json")
chrome_start=$(started_as google-chrome)
pattern='^cmd\.exe\|'"$origin"'\|--parent-window=0\|stdin=\\ostrel\.doctor\.in\.[0-9a-f]+$'
[[ "$chrome_start" =~ $pattern ]] \
    || fail "the doctor did not start Chrome's host through cmd.exe and named pipes: $chrome_start"
firefox_start=$(started_as firefox)
expected="ostrel-browser-tunnel-doctor.exe|$stand_in_windows\\$host_name.firefox.json|$extension|"
[[ "$firefox_start" == "$expected"* ]] \
    || fail "the doctor did not start Firefox's host directly: $firefox_start, not $expected..."
for browser in Google\\Chrome Mozilla; do
    wine reg delete "HKCU\\Software\\$browser\\NativeMessagingHosts\\$host_name" /f >/dev/null 2>&1
done
echo "starts Chrome's host through cmd.exe with its pipes, and Firefox's directly"

# The register program's registration, for this user, comes first.
user_dir="$drive_c/ostrel-user"
mkdir -p "$user_dir"
cp "$root/build/msi/stage/bin/"* "$user_dir/"
wine 'C:\ostrel-user\ostrel-browser-tunnel-register.exe' </dev/null >/dev/null 2>&1 \
    || fail "ostrel-browser-tunnel-register.exe failed"
expect google-chrome '.manifest == $text' "C:/ostrel-user/$host_name.chromium.json"
echo "finds the register program's registration first"
wine 'C:\ostrel-user\ostrel-browser-tunnel-register.exe' --unregister </dev/null >/dev/null 2>&1

# Chrome reads HKLM's 32-bit view before its 64-bit one.
wine reg add "$chrome_key" /ve /d 'C:\ostrel-user\'"$host_name.chromium.json" /f /reg:32 \
    >/dev/null 2>&1 || fail "cannot write the 32-bit view"
expect google-chrome '.manifest == $text' "C:/ostrel-user/$host_name.chromium.json"
wine reg delete "$chrome_key" /f /reg:32 >/dev/null 2>&1
expect google-chrome '.manifest == $text' "$installed_dir/$host_name.chromium.json"
echo "reads the 32-bit view before the 64-bit one"

# Policies: each from HKLM where HKLM sets it, even to an empty list, and
# from HKCU where it does not.
policies='Software\Policies\Google\Chrome'
wine reg add "HKCU\\$policies\\NativeMessagingBlocklist" /v 1 /d '*' /f >/dev/null 2>&1
expect google-chrome "$(problem)" "A policy blocks native messaging hosts"
wine reg add "HKLM\\$policies\\NativeMessagingBlocklist" /f >/dev/null 2>&1
expect google-chrome "$(problem) | not" "A policy blocks"
wine reg add "HKLM\\$policies\\NativeMessagingBlocklist" /v 1 /d '*' /f >/dev/null 2>&1
wine reg add "HKCU\\$policies\\NativeMessagingAllowlist" /v 1 /d "$host_name" /f >/dev/null 2>&1
expect google-chrome "$(problem) | not" "A policy blocks"
wine reg delete "HKLM\\$policies" /f >/dev/null 2>&1
wine reg delete "HKCU\\$policies" /f >/dev/null 2>&1
echo "takes each policy from HKLM where it is set there, from HKCU otherwise"

# A host that starts a process of its own: nothing of it outlives the check.
linger_dir="$drive_c/ostrel-linger"
mkdir -p "$linger_dir"
x86_64-w64-mingw32-gcc-posix -O2 -o "$linger_dir/lingering-host.exe" \
    "$root/tests/packaging/stand_in_host_win.c" -lshell32
jq '.path = "lingering-host.exe"' "$root/build/msi/stage/bin/$host_name.chromium.json" \
    >"$linger_dir/$host_name.chromium.json"
wine reg add "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\$host_name" /ve \
    /d 'C:\ostrel-linger\'"$host_name.chromium.json" /f >/dev/null 2>&1
expect google-chrome '.hostResponds and (.hostVersion | startswith("cmd.exe|"))'
sleep 1
lingering=$(grep -las 'lingering-host[.]exe' /proc/[0-9]*/cmdline || true)
[ -z "$lingering" ] || fail "a process the host started outlived the doctor: $lingering"
wine reg delete "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\$host_name" /f \
    >/dev/null 2>&1
echo "leaves no process a host started"

# Per-user hosts turned off by policy, with only a per-user registration.
[ "$(msiexec /x "$(winepath -w "$work/first/ostrel-browser-tunnel-$version-x64.msi")")" = 0 ] \
    || fail "uninstalling failed"
wine 'C:\ostrel-user\ostrel-browser-tunnel-register.exe' </dev/null >/dev/null 2>&1 \
    || fail "ostrel-browser-tunnel-register.exe failed"
wine reg add 'HKLM\Software\Policies\Google\Chrome' /v NativeMessagingUserLevelHosts \
    /t REG_DWORD /d 0 /f >/dev/null 2>&1
expect google-chrome "$(problem)" "A policy turns off per-user hosts"
wine reg delete 'HKLM\Software\Policies\Google\Chrome' /f >/dev/null 2>&1
echo "reports NativeMessagingUserLevelHosts = 0 under HKLM"

# A key removed.
wine 'C:\ostrel-user\ostrel-browser-tunnel-register.exe' --unregister </dev/null >/dev/null 2>&1
expect google-chrome "$(problem)" "No manifest"
echo "reports a removed key"
echo "== the Windows installers passed"
