# Every browser this project reaches, and each fact needed to reach it and
# to check it: one ostrel_browser() call a browser, with where each fact
# comes from in the comment above it. The doctor's and the register
# program's table, the installer's registry rows, the system-wide folders the
# build installs into, the browser lists of the man pages and of the Debian
# package, and docs/browsers.md are all generated from here
# (packaging/BrowserTable.cmake); the tests read it too. Adding a browser is
# adding one call.
#
# ostrel_browser(<name in reports>
#     FAMILY chromium | firefox     the manifest format it reads
#     ALWAYS                        registering writes its manifest even
#                                   before the browser is installed (the
#                                   stable channels of the best known ones)
#     PROGRAMS <name>...            installed when one is on PATH...
#     INSTALLED <file>...           ...or one of these exists: files only the
#                                   browser writes (a Chromium-family
#                                   "Local State", a Firefox-family
#                                   profiles.ini or installs.ini), never a
#                                   folder that registering makes
#     USER_FOLDER <folder>          its per-user manifest folder
#     SYSTEM_FOLDERS <folder>...    its manifest folders for all users
#     POLICY_FOLDER <folder>        its managed policies (JSON files)
#     FLATPAK <id>                  a Flatpak application: it sees only
#                                   ~/.var/app/<id>, no system folder and no
#                                   system policy
#     PROXY_SINCE <version> <file>  a Flatpak application that, from this
#                                   version on (the "Version=" line of
#                                   <file>, within the installed
#                                   application's files), starts hosts
#                                   through xdg-native-messaging-proxy
#                                   where that is installed...
#     PROXY_FOLDERS <folder>...     ...which then reads these folders, in
#                                   this order: the host is registered in
#                                   the first, and no wrapper is needed
#     SNAP <name> none|portal       a snap, installed where /snap/<name>/current
#                                   is (a running program of it lies under
#                                   /snap/<name>/): none, it starts no host
#                                   outside its snap; portal, it starts them
#                                   through the WebExtensions portal of
#                                   xdg-desktop-portal, once allowed
#     WINDOWS_KEY <key>             on Windows, the key under Software whose
#                                   NativeMessagingHosts it reads (HKCU then
#                                   HKLM; the views follow from FAMILY)
#     WINDOWS_INSTALLED <file>      on Windows, a file only it writes
#     WINDOWS_POLICY_KEY <key>)     on Windows, its policies' key
#
# xdg-native-messaging-proxy is installed where its D-Bus service,
# org.freedesktop.NativeMessagingProxy, is among the session bus's services
# (data/org.freedesktop.NativeMessagingProxy.service.in of
# flatpak/xdg-native-messaging-proxy; the session bus reads
# dbus-1/services of $XDG_DATA_HOME and of each of $XDG_DATA_DIRS). An
# installed Flatpak application's files are in
# ~/.local/share/flatpak/app/<id>/current/active/files, or under
# /var/lib/flatpak for all users (flatpak(1); flatpak/flatpak wiki,
# "Filesystem").
set(OSTREL_NATIVE_MESSAGING_PROXY_SERVICE org.freedesktop.NativeMessagingProxy)

# Per-user paths begin with one of:
#   $HOME/               the account's home
#   $XDG_CONFIG_HOME/    that, or ~/.config where unset
#   $CHROME_CONFIG_HOME/ Chrome's and Chromium's own: that where set, else as
#                        $XDG_CONFIG_HOME/ (Chromium's docs/user_data_dir.md:
#                        "since M61", Chrome and Chromium only)
#   $FLATPAK_APP/        ~/.var/app/<id> of the row's Flatpak application
#   %LOCALAPPDATA%/, %APPDATA%/   on Windows
# Registry keys are written with "/" and turned into "\" where used.
#
# Chromium's per-user folder is <user data dir>/NativeMessagingHosts
# (chrome/common/chrome_paths.cc, DIR_USER_NATIVE_MESSAGING), so a browser
# started with --user-data-dir reads another folder: `--folder DIR --kind
# chromium` of the register script and the doctor serves it.
# CHROME_USER_DATA_DIR is no variable the browser reads; only the flag and
# CHROME_CONFIG_HOME move the folder.

# --- The Chromium family -----------------------------------------------------
# Folders, system and per-user, for Chrome and Chromium: Chrome's
# native messaging guide ("Native messaging host location", Linux).
# The user data folders of every channel: Chromium's docs/user_data_dir.md.
# "Local State" at the top of each: chrome/common/chrome_constants.cc,
# kLocalStateFilename. Policy folders: Chrome Browser quick start (Linux),
# support.google.com/chrome/a/answer/9027408 (/etc/opt/chrome/policies/
# managed), /etc/chromium/policies/managed for Chromium.
# Windows keys and views: Chrome's native messaging guide (Windows), with
# the policy keys of Chrome's policy list.
ostrel_browser(chromium FAMILY chromium ALWAYS
    PROGRAMS chromium chromium-browser
    INSTALLED "$CHROME_CONFIG_HOME/chromium/Local State"
    USER_FOLDER "$CHROME_CONFIG_HOME/chromium/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/chromium/native-messaging-hosts
    POLICY_FOLDER /etc/chromium/policies/managed
    WINDOWS_KEY Chromium
    WINDOWS_INSTALLED "%LOCALAPPDATA%/Chromium/User Data/Local State"
    WINDOWS_POLICY_KEY Policies/Chromium)
# On Windows every channel of Chrome reads Software\Google\Chrome.
ostrel_browser(google-chrome FAMILY chromium ALWAYS
    PROGRAMS google-chrome google-chrome-stable
    INSTALLED "$CHROME_CONFIG_HOME/google-chrome/Local State"
    USER_FOLDER "$CHROME_CONFIG_HOME/google-chrome/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/chrome/native-messaging-hosts
    POLICY_FOLDER /etc/opt/chrome/policies/managed
    WINDOWS_KEY Google/Chrome
    WINDOWS_INSTALLED "%LOCALAPPDATA%/Google/Chrome/User Data/Local State"
    WINDOWS_POLICY_KEY Policies/Google/Chrome)
ostrel_browser(google-chrome-beta FAMILY chromium
    PROGRAMS google-chrome-beta
    INSTALLED "$CHROME_CONFIG_HOME/google-chrome-beta/Local State"
    USER_FOLDER "$CHROME_CONFIG_HOME/google-chrome-beta/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/chrome/native-messaging-hosts
    POLICY_FOLDER /etc/opt/chrome/policies/managed)
ostrel_browser(google-chrome-unstable FAMILY chromium
    PROGRAMS google-chrome-unstable
    INSTALLED "$CHROME_CONFIG_HOME/google-chrome-unstable/Local State"
    USER_FOLDER "$CHROME_CONFIG_HOME/google-chrome-unstable/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/chrome/native-messaging-hosts
    POLICY_FOLDER /etc/opt/chrome/policies/managed)
# Canary for Linux: its folder and program as Electron's guide to DevTools
# extensions lists them (docs/tutorial/devtools-extension.md).
ostrel_browser(google-chrome-canary FAMILY chromium
    PROGRAMS google-chrome-canary
    INSTALLED "$CHROME_CONFIG_HOME/google-chrome-canary/Local State"
    USER_FOLDER "$CHROME_CONFIG_HOME/google-chrome-canary/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/chrome/native-messaging-hosts
    POLICY_FOLDER /etc/opt/chrome/policies/managed)
# Chrome for Testing: docs/user_data_dir.md ("[Chrome for Testing]
# ~/.config/google-chrome-for-testing"). It is unpacked, not installed: no
# program on PATH and no system folder of its own is documented.
ostrel_browser(google-chrome-for-testing FAMILY chromium
    INSTALLED "$CHROME_CONFIG_HOME/google-chrome-for-testing/Local State"
    USER_FOLDER "$CHROME_CONFIG_HOME/google-chrome-for-testing/NativeMessagingHosts")
# Edge: Microsoft's native messaging guide for Edge, "Copy the native
# messaging host manifest file" (Linux: ~/.config/microsoft-edge/
# NativeMessagingHosts, /etc/opt/edge/native-messaging-hosts; Windows:
# Software\Microsoft\Edge), and Edge's policy documentation for Linux
# (/etc/opt/edge/policies/managed).
ostrel_browser(microsoft-edge FAMILY chromium ALWAYS
    PROGRAMS microsoft-edge microsoft-edge-stable
    INSTALLED "$XDG_CONFIG_HOME/microsoft-edge/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/microsoft-edge/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/edge/native-messaging-hosts
    POLICY_FOLDER /etc/opt/edge/policies/managed
    WINDOWS_KEY Microsoft/Edge
    WINDOWS_INSTALLED "%LOCALAPPDATA%/Microsoft/Edge/User Data/Local State"
    WINDOWS_POLICY_KEY Policies/Microsoft/Edge)
ostrel_browser(microsoft-edge-beta FAMILY chromium
    PROGRAMS microsoft-edge-beta
    INSTALLED "$XDG_CONFIG_HOME/microsoft-edge-beta/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/microsoft-edge-beta/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/edge/native-messaging-hosts
    POLICY_FOLDER /etc/opt/edge/policies/managed)
ostrel_browser(microsoft-edge-dev FAMILY chromium
    PROGRAMS microsoft-edge-dev
    INSTALLED "$XDG_CONFIG_HOME/microsoft-edge-dev/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/microsoft-edge-dev/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/edge/native-messaging-hosts
    POLICY_FOLDER /etc/opt/edge/policies/managed)
# Brave: ~/.config/BraveSoftware/Brave-Browser (asamuzaK/withExEditorHost#61,
# andy-portmen/native-client#84), its channels' folders carrying the
# channel's name (browserpass/browserpass-legacy#294); Brave also reads
# Chrome's folders (brave/muon#256), and on Windows Chrome's key. Its own
# system folder and policy folder are where Brave's packages put them
# (browserpass/browserpass-native#26; /etc/brave/policies/managed).
ostrel_browser(brave-browser FAMILY chromium ALWAYS
    PROGRAMS brave-browser
    INSTALLED "$XDG_CONFIG_HOME/BraveSoftware/Brave-Browser/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/BraveSoftware/Brave-Browser/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/brave/native-messaging-hosts
    POLICY_FOLDER /etc/brave/policies/managed)
ostrel_browser(brave-browser-beta FAMILY chromium
    PROGRAMS brave-browser-beta
    INSTALLED "$XDG_CONFIG_HOME/BraveSoftware/Brave-Browser-Beta/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/brave/native-messaging-hosts
    POLICY_FOLDER /etc/brave/policies/managed)
ostrel_browser(brave-browser-nightly FAMILY chromium
    PROGRAMS brave-browser-nightly
    INSTALLED "$XDG_CONFIG_HOME/BraveSoftware/Brave-Browser-Nightly/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/brave/native-messaging-hosts
    POLICY_FOLDER /etc/brave/policies/managed)
# Vivaldi: ~/.config/vivaldi/NativeMessagingHosts (browserpass/
# browserpass-legacy#36, glacambre/firenvim#1433), /etc/opt/vivaldi for all
# users as its package is laid out under /opt; no policy folder of its own.
ostrel_browser(vivaldi FAMILY chromium ALWAYS
    PROGRAMS vivaldi vivaldi-stable
    INSTALLED "$XDG_CONFIG_HOME/vivaldi/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/vivaldi/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/vivaldi/native-messaging-hosts)
ostrel_browser(vivaldi-snapshot FAMILY chromium
    PROGRAMS vivaldi-snapshot
    INSTALLED "$XDG_CONFIG_HOME/vivaldi-snapshot/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/vivaldi-snapshot/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/opt/vivaldi/native-messaging-hosts)
# Thorium 130 and later reads only its own folders: its maintainer in
# Alex313031/thorium#943 and #953 (/etc/thorium/native-messaging-hosts);
# its profile folder ~/.config/thorium (mika-cn/maoxian-web-clipper#322).
ostrel_browser(thorium FAMILY chromium
    PROGRAMS thorium-browser
    INSTALLED "$XDG_CONFIG_HOME/thorium/Local State"
    USER_FOLDER "$XDG_CONFIG_HOME/thorium/NativeMessagingHosts"
    SYSTEM_FOLDERS /etc/thorium/native-messaging-hosts)

# --- The Firefox family -----------------------------------------------------
# Firefox: MDN's "Native manifests" (Linux: ~/.mozilla/native-messaging-
# hosts, /usr/lib/mozilla/native-messaging-hosts and /usr/lib64/...;
# Windows: Software\Mozilla, HKCU's 64-bit view, then HKLM's 32-bit and
# 64-bit ones). profiles.ini, and since Firefox 67 installs.ini, are written
# by its profile service (toolkit/profile/nsToolkitProfileService.cpp).
# From Firefox 147 a new profile may live in $XDG_CONFIG_HOME/mozilla: that
# counts as installed, but hosts are still read only from ~/.mozilla. Should
# Firefox start reading $XDG_CONFIG_HOME/mozilla/native-messaging-hosts,
# that folder becomes this row's USER_FOLDER where it exists.
ostrel_browser(firefox FAMILY firefox ALWAYS
    PROGRAMS firefox firefox-esr
    INSTALLED "$HOME/.mozilla/firefox/profiles.ini" "$HOME/.mozilla/firefox/installs.ini"
        "$XDG_CONFIG_HOME/mozilla/firefox/profiles.ini"
    USER_FOLDER "$HOME/.mozilla/native-messaging-hosts"
    SYSTEM_FOLDERS /usr/lib/mozilla/native-messaging-hosts /usr/lib64/mozilla/native-messaging-hosts
    WINDOWS_KEY Mozilla
    WINDOWS_INSTALLED "%APPDATA%/Mozilla/Firefox/profiles.ini")
# LibreWolf: its FAQ, "How do I get native messaging to work?"
# (~/.librewolf/native-messaging-hosts, /usr/lib/librewolf/native-messaging-
# hosts); since 138 it no longer reads ~/.mozilla (NixOS/nixpkgs#414205).
# Its profiles live in ~/.librewolf.
ostrel_browser(librewolf FAMILY firefox
    PROGRAMS librewolf
    INSTALLED "$HOME/.librewolf/profiles.ini" "$HOME/.librewolf/installs.ini"
    USER_FOLDER "$HOME/.librewolf/native-messaging-hosts"
    SYSTEM_FOLDERS /usr/lib/librewolf/native-messaging-hosts)
# Waterfox: BrowserWorks/waterfox#3241 and #3763 (~/.waterfox/native-
# messaging-hosts, where its profiles live too), and for all users
# /usr/lib/waterfox/native-messaging-hosts (filips123/PWAsForFirefox#738).
ostrel_browser(waterfox FAMILY firefox
    PROGRAMS waterfox
    INSTALLED "$HOME/.waterfox/profiles.ini" "$HOME/.waterfox/installs.ini"
    USER_FOLDER "$HOME/.waterfox/native-messaging-hosts"
    SYSTEM_FOLDERS /usr/lib/waterfox/native-messaging-hosts)
# Floorp: ~/.floorp/native-messaging-hosts, where its profiles live
# (gopasspw/gopass-jsonapi#156, tried by its reporter). No folder for all
# users is confirmed.
ostrel_browser(floorp FAMILY firefox
    PROGRAMS floorp
    INSTALLED "$HOME/.floorp/profiles.ini" "$HOME/.floorp/installs.ini"
    USER_FOLDER "$HOME/.floorp/native-messaging-hosts")

# --- Flatpak applications ---------------------------------------------------
# Each reads the folder its browser reads, inside ~/.var/app/<id>, where
# Flatpak maps the application's HOME and XDG_CONFIG_HOME; Flatpak makes
# that folder when it first runs the application. Ids: each application's
# Flathub repository (flathub/org.chromium.Chromium, flathub/com.google.
# Chrome, flathub/com.brave.Browser, flathub/com.microsoft.Edge,
# flathub/org.mozilla.firefox); the development channels as
# aclap-dev/vdhcoapp#205 lists them; ungoogled-chromium's current id in
# linuxmint/webapp-manager#310 and andy-portmen/native-client#152;
# LibreWolf's folder in Frewacom/pywalfox#144.
ostrel_browser(flatpak:org.chromium.Chromium FAMILY chromium FLATPAK org.chromium.Chromium
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/chromium/NativeMessagingHosts")
ostrel_browser(flatpak:com.google.Chrome FAMILY chromium FLATPAK com.google.Chrome
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/google-chrome/NativeMessagingHosts")
ostrel_browser(flatpak:com.google.ChromeDev FAMILY chromium FLATPAK com.google.ChromeDev
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/google-chrome-unstable/NativeMessagingHosts")
ostrel_browser(flatpak:com.brave.Browser FAMILY chromium FLATPAK com.brave.Browser
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/BraveSoftware/Brave-Browser/NativeMessagingHosts")
ostrel_browser(flatpak:com.microsoft.Edge FAMILY chromium FLATPAK com.microsoft.Edge
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/microsoft-edge/NativeMessagingHosts")
ostrel_browser(flatpak:com.microsoft.EdgeDev FAMILY chromium FLATPAK com.microsoft.EdgeDev
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/microsoft-edge-dev/NativeMessagingHosts")
ostrel_browser(flatpak:io.github.ungoogled_software.ungoogled_chromium FAMILY chromium
    FLATPAK io.github.ungoogled_software.ungoogled_chromium
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/config/chromium/NativeMessagingHosts")
# Firefox 157 and later start hosts through xdg-native-messaging-proxy
# (bugzilla.mozilla.org 1955255, as flatpak/xdg-desktop-portal#655 reports
# it landed); Mozilla's Flatpak unpacks Firefox into lib/firefox
# (python/mozbuild/mozbuild/repackaging/flatpak.py), where application.ini
# gives its version. The proxy reads, in Mozilla's mode, these folders in
# this order (src/xnmp-impl.c, ensure_manifest_search_paths).
ostrel_browser(flatpak:org.mozilla.firefox FAMILY firefox FLATPAK org.mozilla.firefox
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/.mozilla/native-messaging-hosts"
    PROXY_SINCE 157 lib/firefox/application.ini
    PROXY_FOLDERS "$XDG_CONFIG_HOME/mozilla/native-messaging-hosts"
        "$HOME/.mozilla/native-messaging-hosts" /usr/lib/mozilla/native-messaging-hosts
        /usr/lib64/mozilla/native-messaging-hosts)
ostrel_browser(flatpak:io.gitlab.librewolf-community FAMILY firefox
    FLATPAK io.gitlab.librewolf-community
    INSTALLED "$FLATPAK_APP"
    USER_FOLDER "$FLATPAK_APP/.librewolf/native-messaging-hosts")

# --- Snaps --------------------------------------------------------------------
# A snap is installed under /snap/<name>, its current revision linked as
# /snap/<name>/current, its programs run from there, and its data is in
# ~/snap/<name>/common (snapd's "Data locations"). Chromium from Snap starts
# no host outside its confinement: darktrojan/openwith#275,
# keepassxreboot/keepassxc-browser#1823 (where it seemed to, the snap's
# Chromium had been started outside its snap), and keepassxreboot/keepassxc
# #8756, where Ubuntu's Chromium packager says it does not talk to the
# portal. Firefox from Snap starts hosts through the WebExtensions portal
# (keepassxreboot/keepassxc#8756; Firefox's "Native messaging for a
# strictly-confined Firefox"), which reads the ordinary folders, once the
# user has allowed it: the permission store's "webextensions" table,
# `flatpak permission-set webextensions <host> snap.firefox yes`
# (filips123/PWAsForFirefox#325). Its profiles are in
# ~/snap/firefox/common/.mozilla/firefox (woodruffw/ff2mpv#80).
ostrel_browser(snap:chromium FAMILY chromium SNAP chromium none
    USER_FOLDER "$HOME/snap/chromium/common/chromium/NativeMessagingHosts")
ostrel_browser(snap:firefox FAMILY firefox SNAP firefox portal
    USER_FOLDER "$HOME/.mozilla/native-messaging-hosts"
    SYSTEM_FOLDERS /usr/lib/mozilla/native-messaging-hosts /usr/lib64/mozilla/native-messaging-hosts)
