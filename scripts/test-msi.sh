#!/bin/bash
# Tests the Windows installers under Wine, both of them (for all users and
# per user), signed with a throwaway certificate made here: installs a
# build, then acts as a browser would for each registry key (the 64-bit
# view's default value, the manifest it names, the "path" in it resolved
# beside it, the executable started, one ping); upgrades to a build of the
# next version, installs a rebuild of that same version, tries a downgrade,
# and uninstalls, checking files, keys (both views) and uninstall entries at
# every step. What Wine cannot show: UAC, SmartScreen, real browsers. The
# doctor's own checks on Windows are tst_doctor's (ctest --preset windows).
#
#   scripts/test-msi.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh
scripts/install-deps.sh --msi --wine --mingw

read_project
later=$next_version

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
# A rebuild of that version from another commit (another commit time):
# another product, which must still replace the installed one. Two builds
# of one commit are the same package.
SOURCE_DATE_EPOCH=$(($(git log -1 --format=%ct) + 1)) build "$later" rebuilt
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
# Every key of the browser table, with the manifest's kind: "KEY KIND" lines.
mapfile -t keys <"$root/build/windows/packaging/windows-registry-keys"
[ "${#keys[@]}" -gt 0 ] || fail "no registry keys from the browser table"

check_installed() { # hive, expected version
    local hive=$1 expected=$2 entry browser kind key manifest unix_manifest path
    for entry in "${keys[@]}"; do
        browser=${entry% *}
        kind=${entry##* }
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
        answers_ping wine "$(dirname "$unix_manifest")/$path" 2>/dev/null \
            || fail "$path does not answer a ping"
    done
    [ "$(uninstall_entries)" = "$expected" ] \
        || fail "uninstall entries: $(uninstall_entries | tr '\n' ' '), not $expected alone"
    echo "installed $expected: every key leads to a host that answers"
}
check_gone() { # hive, install folder (Unix)
    local hive=$1 folder=$2 entry key view
    [ ! -e "$folder" ] || fail "$folder is left: $(find "$folder")"
    for entry in "${keys[@]}"; do
        key="$hive\\Software\\${entry% *}\\NativeMessagingHosts\\$host_name"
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
echo "== the programs are signed"
for program in doctor register; do
    osslsigncode verify -CAfile "$work/cert.pem" \
        -in "$root/build/msi/stage/bin/ostrel-browser-tunnel-$program.exe" >/dev/null \
        || fail "the $program is not signed"
done
echo "== the Windows installers passed"
