#!/bin/bash
# Tests the tarball for other distributions in a minimal Debian 11 root
# (minbase, cached like test-deb.sh's): install.sh --system as root, every
# manifest it made leading to a host that answers, then uninstall.sh
# leaving the root as it was; and install.sh --user as an ordinary account,
# its Firefox manifest leading to a host that answers, then uninstall.sh
# leaving the home as it was. Root's --user is refused, and an account's
# HOME=/tmp where another account made links leads nothing through them;
# uninstall.sh --system, with /opt open to a group whose member put its own
# register program in the prefix, refuses, and that program does not run;
# a list of installed files naming paths out of the prefix removes nothing
# there; and an earlier version's installation is left to its own
# uninstall.sh, which uninstall.sh names.
# Then both again in a root that holds nothing but bash, coreutils and what
# they need. Needs root; takes the tarball from build/packages, building it
# there when it is missing.
#
#   scripts/test-tarball.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian root"
scripts/install-deps.sh --deb-tests
read_project
packages_built tar
name="ostrel-browser-tunnel-$version-linux-x86_64"

work=$(mktemp -d)
root="$work/root"
cleanup() {
    local mount
    for mount in "$root/proc" "$work/bare/proc" "$work/bare/dev"; do
        ! mountpoint -q "$mount" || umount -l "$mount"
    done
    rm -rf "$work"
}
trap cleanup EXIT

echo "== a minimal Debian 11"
mkdir "$root"
tar -xf "$(minimal_root 11:bullseye)" -C "$root"
mount -t proc proc "$root/proc"
cp "build/packages/$name.tar.gz" "$root/tmp/"

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}
as_tester() {
    in_root runuser -u tester -- env HOME=/home/tester "$@"
}
# Follows a manifest to its host and pings it, each through `runner` (in a
# root, as an account there).
answers() { # manifest, runner...
    local manifest=$1 host
    shift
    host=$("$@" cat "$manifest" | manifest_path) || fail "$manifest is no manifest"
    answers_ping "$@" "$host" || fail "$host does not answer a ping"
    echo "$manifest -> $host: ping answered"
}

echo "== install.sh --system, then uninstall.sh"
before=$(root_snapshot "$root")
in_root bash -c "cd /tmp && tar -xzf $name.tar.gz && ./$name/install.sh --system" >/dev/null
linked=0
while read -r kind folder; do
    if in_root test -L "$folder/$host_name.json"; then
        answers "$folder/$host_name.json" in_root
        linked=$((linked + 1))
    elif [ "$kind" = chromium ] || [[ "$folder" == /usr/lib/mozilla/* ]]; then
        fail "install.sh --system made no $folder/$host_name.json"
    fi
done <build/portable/packaging/system-manifest-folders-by-kind
in_root /opt/ostrel-browser-tunnel/uninstall.sh --system >/dev/null
after=$(root_snapshot "$root")
[ "$before" = "$after" ] \
    || fail "uninstall.sh left the root changed: $(diff <(echo "$before") <(echo "$after") || true)"
echo "uninstall.sh removed all that install.sh --system made ($linked manifests)"

echo "== a list naming paths out of root's prefix: nothing out of it removed"
before=$(root_snapshot "$root")
prefix=/opt/ostrel-browser-tunnel
in_root "/tmp/$name/install.sh" --system >/dev/null
# One line leads out by name, one through a link of the prefix's.
in_root bash -c "ln -s /etc $prefix/share/out && printf '%s\n' ../../etc/hostname \
    share/out/hostname >>$prefix/share/ostrel-browser-tunnel/installed-files"
in_root "$prefix/uninstall.sh" --system >"$work/output" 2>&1 \
    || fail "uninstall.sh --system failed: $(cat "$work/output")"
in_root test -f /etc/hostname || fail "a line of the list out of the prefix removed /etc/hostname"
for line in ../../etc/hostname share/out/hostname; do
    grep -qF "kept $prefix/$line: it is not inside" "$work/output" \
        || fail "the line $line was not named: $(cat "$work/output")"
done
in_root rm -r "$prefix"
after=$(root_snapshot "$root")
[ "$before" = "$after" ] \
    || fail "uninstall.sh left the root changed: $(diff <(echo "$before") <(echo "$after") || true)"
echo "the lines out of the prefix were kept and named"

echo "== an earlier version's installation: left to its own uninstall.sh, which both scripts name"
# It noted what it made in PREFIX/install-record, and has no list.
in_root bash -c "mkdir $prefix && printf '%s\0' $prefix $prefix/uninstall.sh >$prefix/install-record \
    && touch $prefix/uninstall.sh"
before=$(root_snapshot "$root")
for script in uninstall install; do
    if in_root "/tmp/$name/$script.sh" --system >/dev/null 2>"$work/errors"; then
        fail "$script.sh --system over an earlier version's installation did not refuse"
    fi
    grep -qF "$prefix/uninstall.sh" "$work/errors" \
        || fail "$script.sh did not name $prefix/uninstall.sh: $(cat "$work/errors")"
    cat "$work/errors"
done
after=$(root_snapshot "$root")
[ "$before" = "$after" ] || fail "the scripts changed the root: $(diff <(echo "$before") \
    <(echo "$after") || true)"
in_root rm -r "$prefix"

echo "== install.sh --user, then uninstall.sh"
in_root useradd --create-home tester
home_before=$(in_root find /home/tester | sort)
as_tester bash -c "cd && tar -xzf /tmp/$name.tar.gz && ./$name/install.sh --user" >/dev/null
answers "/home/tester/.mozilla/native-messaging-hosts/$host_name.json" as_tester
as_tester bash -c "\$HOME/.local/lib/ostrel-browser-tunnel/uninstall.sh --user && rm -r \$HOME/$name" \
    >/dev/null
home_after=$(in_root find /home/tester | sort)
[ "$home_before" = "$home_after" ] \
    || fail "uninstall.sh left the home changed: $(diff <(echo "$home_before") \
        <(echo "$home_after") || true)"
echo "uninstall.sh removed all that install.sh --user made"

echo "== install.sh --system under umask 000, with a file at /etc/opt/edge"
in_root touch /etc/opt/edge
before=$(root_snapshot "$root")
in_root bash -c "umask 000 && /tmp/$name/install.sh --system" >/dev/null 2>"$work/errors" \
    || fail "install.sh --system failed: $(cat "$work/errors")"
grep -q '/etc/opt/edge is not a folder' "$work/errors" \
    || fail "install.sh did not name the file at /etc/opt/edge: $(cat "$work/errors")"
# Every other browser is linked all the same.
for folder in /etc/opt/brave/native-messaging-hosts /etc/opt/vivaldi/native-messaging-hosts \
    /usr/lib/mozilla/native-messaging-hosts; do
    answers "$folder/$host_name.json" in_root
done
# Nothing it made is writable by anyone but root.
writable=$(in_root find /opt/ostrel-browser-tunnel /etc/opt /usr/lib/mozilla -perm /022 ! -type l \
    -newer /tmp/$name.tar.gz)
[ -z "$writable" ] || fail "under umask 000, others may write: $writable"
in_root /opt/ostrel-browser-tunnel/uninstall.sh --system >/dev/null
after=$(root_snapshot "$root")
[ "$before" = "$after" ] \
    || fail "uninstall.sh left the root changed: $(diff <(echo "$before") <(echo "$after") || true)"
in_root rm /etc/opt/edge
echo "umask 000 made nothing writable by others; the file at /etc/opt/edge stopped nothing"

echo "== root's --user: refused, whatever HOME, and nothing of the account's runs as root"
prefix=/home/tester/.local/lib/ostrel-browser-tunnel
as_tester bash -c "cd && tar -xzf /tmp/$name.tar.gz && ./$name/install.sh --user" >/dev/null
# The account plants a link where install.sh writes, its own program where
# uninstall.sh would run the register program, and a line of the list of
# installed files leading out of the prefix.
in_root bash -c 'umask 077 && echo precious >/etc/precious'
as_tester bash -c "rm $prefix/bin/ostrel-browser-tunnel-register \
    && printf '#!/bin/sh\ntouch /tmp/ran-as-\$(id -u)\n' >$prefix/bin/ostrel-browser-tunnel-register \
    && chmod 0755 $prefix/bin/ostrel-browser-tunnel-register \
    && echo ../../../../../etc/hostname >>$prefix/share/ostrel-browser-tunnel/installed-files"
before=$(root_snapshot "$root" /home/tester)
for script in "/home/tester/$name/install.sh" "$prefix/uninstall.sh"; do
    for how in "env HOME=/home/tester" "env SUDO_USER=tester HOME=/root" "env HOME=/tmp"; do
        if in_root $how bash "$script" --user >/dev/null 2>"$work/errors"; then
            fail "$script --user, run by root with $how, did not refuse"
        fi
        grep -q 'is not for root' "$work/errors" || fail "no reason given: $(cat "$work/errors")"
    done
done
# A forged list, run as the account itself: what lies outside the prefix stays.
as_tester bash -c "ln -sf /etc/precious $prefix/bin/ostrel-browser-tunnel-doctor"
as_tester "$prefix/uninstall.sh" --user >"$work/output" 2>&1 || true
after=$(root_snapshot "$root" /home/tester)
[ "$before" = "$after" ] || fail "root's files changed: $(diff <(echo "$before") <(echo "$after") || true)"
in_root test -f /etc/hostname || fail "the list's .. line removed /etc/hostname"
[ "$(in_root cat /etc/precious)" = precious ] || fail "/etc/precious was written through"
in_root test ! -e /tmp/ran-as-0 || fail "the account's program ran as root"
grep -q 'kept .*/etc/hostname: it is not inside' "$work/output" \
    || fail "the entry out of the prefix was not named: $(cat "$work/output")"
as_tester rm -rf "/home/tester/.local" "/home/tester/.config" "/home/tester/.mozilla" \
    "/tmp/ran-as-1000"
in_root rm -f /etc/precious
echo "root refused --user; a planted link, program and list touched nothing of root's"

echo "== HOME=/tmp, where another account made links: nothing written through them"
in_root useradd --no-create-home mal
as_tester bash -c 'echo precious >/home/tester/precious && mkdir /home/tester/elsewhere'
for tree in "prefix" "folder above"; do
    in_root rm -rf /tmp/.local
    if [ "$tree" = prefix ]; then
        # The prefix made, with links where install.sh puts its files.
        in_root runuser -u mal -- bash -c "mkdir -p /tmp/.local/lib/ostrel-browser-tunnel/bin \
            && ln -s /home/tester/precious \
                /tmp/.local/lib/ostrel-browser-tunnel/bin/ostrel-browser-tunnel-doctor"
    else
        in_root runuser -u mal -- bash -c "mkdir /tmp/.local && ln -s /home/tester/elsewhere /tmp/.local/lib"
    fi
    before=$(in_root find /home/tester /tmp/.local | sort)
    if as_tester env HOME=/tmp bash "/home/tester/$name/install.sh" --user >/dev/null \
        2>"$work/errors"; then
        fail "install.sh --user with HOME=/tmp and mal's $tree did not refuse"
    fi
    after=$(in_root find /home/tester /tmp/.local | sort)
    [ "$before" = "$after" ] || fail "written through mal's $tree: $(diff <(echo "$before") \
        <(echo "$after") || true)"
    [ "$(in_root cat /home/tester/precious)" = precious ] || fail "the link was written through"
    echo "refused with mal's $tree: $(head -1 "$work/errors")"
done
in_root rm -rf /tmp/.local
as_tester rm -r /home/tester/precious /home/tester/elsewhere "/home/tester/$name"
in_root userdel mal

echo "== uninstall.sh --system with /opt open to a group: refused, nothing of the group's run"
in_root groupadd opt-writers
in_root useradd --no-create-home --groups opt-writers mal
clean=$(root_snapshot "$root")
prefix=/opt/ostrel-browser-tunnel
in_root "/tmp/$name/install.sh" --system >/dev/null
in_root bash -c 'chgrp opt-writers /opt && chmod g+w /opt'
# A member moves the installation aside and puts its own prefix in its
# place, with the list and a register program that leaves a mark.
in_root runuser -u mal -- bash -c "mv $prefix /opt/moved \
    && mkdir -p $prefix/bin $prefix/share/ostrel-browser-tunnel \
    && cp /opt/moved/share/ostrel-browser-tunnel/installed-files $prefix/share/ostrel-browser-tunnel/ \
    && printf '#!/bin/sh\ntouch /tmp/ran-as-\$(id -u)\n' >$prefix/bin/ostrel-browser-tunnel-register \
    && chmod 0755 $prefix/bin/ostrel-browser-tunnel-register"
before=$(root_snapshot "$root")
status=0
in_root "/tmp/$name/uninstall.sh" --system >/dev/null 2>"$work/errors" || status=$?
! in_root bash -c 'compgen -G "/tmp/ran-as-*"' || fail "the group's register program ran"
[ "$status" -ne 0 ] || fail "uninstall.sh --system with /opt open to a group did not refuse"
grep -q '^uninstall.sh: /opt can be changed by the group opt-writers' "$work/errors" \
    || fail "uninstall.sh did not name /opt and its group: $(cat "$work/errors")"
after=$(root_snapshot "$root")
[ "$before" = "$after" ] || fail "uninstall.sh changed the root: $(diff <(echo "$before") \
    <(echo "$after") || true)"
echo "refused: $(cat "$work/errors")"
in_root bash -c "rm -r $prefix && mv /opt/moved $prefix && chgrp root /opt && chmod g-w /opt"
in_root "$prefix/uninstall.sh" --system >/dev/null
after=$(root_snapshot "$root")
[ "$clean" = "$after" ] || fail "uninstall.sh left the root changed: $(diff <(echo "$clean") \
    <(echo "$after") || true)"
in_root userdel mal
in_root groupdel opt-writers

echo "== a root holding only bash and coreutils"
# Their packages and what they need (the C library and its kin), extracted
# and cached; no grep, sed, tar or package manager.
bare_base="$ostrel_cache/debian-11-bash-coreutils.tar"
if [ ! -f "$bare_base" ]; then
    mmdebstrap --quiet --variant=extract --include=bash,coreutils --format=tar bullseye \
        "$bare_base.new"
    mv "$bare_base.new" "$bare_base"
fi
bare="$work/bare"
mkdir "$bare"
tar -xf "$bare_base" -C "$bare"
# The kernel's own file systems, which any system has: bash needs /dev/fd.
mkdir -p "$bare/proc" "$bare/dev"
mount -t proc proc "$bare/proc"
mount --bind /dev "$bare/dev"
tar -xzf "build/packages/$name.tar.gz" -C "$bare/tmp"
in_bare() {
    chroot "$bare" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root "$@"
}
# --user as an account of its own: a home, and coreutils' chroot to become it.
mkdir -p "$bare/home/tester"
chown 1000:1000 "$bare/home/tester"
for mode in system user; do
    before=$(root_snapshot "$bare")
    if [ "$mode" = system ]; then
        in_bare /bin/bash "/tmp/$name/install.sh" --system >/dev/null
    else
        chroot --userspec=1000:1000 "$bare" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/tester \
            /bin/bash "/tmp/$name/install.sh" --user >/dev/null
    fi
    if [ "$mode" = system ]; then
        answers "/etc/opt/chrome/native-messaging-hosts/$host_name.json" in_bare
        answers "/usr/lib/mozilla/native-messaging-hosts/$host_name.json" in_bare
        in_bare /bin/bash /opt/ostrel-browser-tunnel/uninstall.sh --system >/dev/null
    else
        answers "/home/tester/.mozilla/native-messaging-hosts/$host_name.json" in_bare
        chroot --userspec=1000:1000 "$bare" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/tester \
            /bin/bash /home/tester/.local/lib/ostrel-browser-tunnel/uninstall.sh --user >/dev/null
    fi
    # The root lacks /opt, which install.sh makes and uninstall.sh keeps: a
    # folder of every system.
    [ "$mode" = user ] || before=$(printf '%s\n' "$before" ./opt | sort)
    after=$(root_snapshot "$bare")
    [ "$before" = "$after" ] || fail "--$mode left the bare root changed:" \
        "$(diff <(echo "$before") <(echo "$after") || true)"
    echo "install.sh and uninstall.sh --$mode, with bash and coreutils alone"
done
echo "== the tarball passed"
