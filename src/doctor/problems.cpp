#include "doctor/problems.h"

#include "doctor/report.h"
#include "ostrel_names.h"

namespace {

// The advice that several problems share.
constexpr QStringView reregister =
    u"Run ostrel-browser-tunnel-register, or reinstall the package for all users.";
constexpr QStringView notOurHost =
    u"Check that the manifest names the Ostrel Browser Tunnel host, and reinstall the package.";
constexpr QStringView askAdministrator =
    u"Ask your administrator to mend or remove it: which policies hold is not known.";
constexpr QStringView allowPortal =
    u"Allow it: answer Allow when Firefox asks whether the extension may start it, or run "
    u"flatpak permission-set webextensions " OSTREL_NATIVE_HOST_NAME " snap.firefox yes (the "
    u"command comes with the package flatpak). To be asked again, reset it: flatpak "
    u"permission-remove webextensions " OSTREL_NATIVE_HOST_NAME " snap.firefox.";
constexpr QStringView otherTmpdir = u"Start {browser} and the Ostrel Client with the same TMPDIR.";

const QList<ProblemText> table{
    {Problem::NoManifest,
     u"No manifest for " OSTREL_NATIVE_HOST_NAME " in any folder this browser reads.", reregister},
    {Problem::ManifestElsewhere,
     u"The only manifest is {path}, in a folder this browser does not read.", reregister},
    {Problem::UserLevelHostsOff,
     u"A policy turns off per-user hosts (NativeMessagingUserLevelHosts is false), so {path} is "
     u"not read, and there is no manifest for all users.",
     u"Install the package for all users."},
    {Problem::ManifestMissing, u"The manifest {path}, where the browser is sent, is missing.",
     reregister},
    {Problem::ManifestNotRegular, u"The manifest {path} is not a regular file.", reregister},
    {Problem::ManifestTooLarge, u"The manifest {path} is larger than 1 MiB.", reregister},
    {Problem::ManifestUnreadable, u"The manifest {path} cannot be read.", reregister},
    {Problem::ManifestNotJson, u"The manifest {path} is not valid JSON.", reregister},
    {Problem::ManifestWrongName,
     u"The manifest {path} names the host \"{name}\", not \"" OSTREL_NATIVE_HOST_NAME "\".",
     reregister},
    {Problem::ManifestWrongType, u"The manifest {path} has the type \"{type}\", not \"stdio\".",
     reregister},
    {Problem::ManifestNoHost, u"The manifest {path} names no host: it has no \"path\".",
     reregister},
    {Problem::ManifestRelativeHost,
     u"The manifest {path} names the host by the relative path \"{host}\", which browsers on "
     u"Linux refuse.",
     reregister},
    {Problem::ManifestMalformedOrigin,
     u"The manifest {path} allows \"{origin}\", which is not of the form "
     u"chrome-extension://<32 letters a to p>/.",
     reregister},
    {Problem::ManifestNoExtension,
     u"The manifest {path} allows no extension (\"allowed_extensions\" is empty or missing).",
     reregister},
    {Problem::ManifestExtensionNotAllowed,
     u"The manifest {path} does not allow the extension {id}.",
     u"Install a host built for that extension, or add it to the manifest."},
    // A stale per-user manifest is the register program's to rewrite, or
    // the user's to remove: --unregister keeps one naming another
    // installation's host. One for all users is the package's.
    {Problem::HostMissingPerUser,
     u"The host {host}, named by {manifest}, is missing or not executable.",
     u"Run ostrel-browser-tunnel-register to write it again, naming this installation's host, or "
     u"remove it: {remove}"},
    {Problem::HostMissingForAllUsers,
     u"The host {host}, named by {manifest}, is missing or not executable.",
     u"Reinstall the package."},
    {Problem::SharedManifest, u"Its manifest {manifest} has the problems named under {browser}.",
     u"Mending them there mends them here too."},
    {Problem::HostNotStarted, u"The host {host} did not start ({why}).", u"Reinstall the package."},
    {Problem::HostExited, u"The host {host} exited without answering (status {status}).",
     u"Run it by hand as the browser starts it, to see why: {command}"},
    {Problem::HostGarbage, u"The host {host} answered something that is not a native message.",
     notOurHost},
    {Problem::HostSilent, u"The host {host} did not answer within 5 seconds.", notOurHost},
    {Problem::HostWrongPing, u"The host {host} answered a ping wrongly.", notOurHost},
    {Problem::HostWritesMore, u"The host {host} wrote more than its two answers.", notOurHost},
    {Problem::HostChangeable,
     u"The host {host} was not started, since another account could change what it runs: {why}.",
     u"Make the manifest, the host and every folder above them writable by their owner alone, "
     u"root or the user whose browser it is; as root, run the doctor as that user instead."},
    {Problem::HostUnrunnable,
     u"The host {host} cannot be run by an account without rights, as every user's browser runs "
     u"it: {why}.",
     u"Make it executable by all, and every folder above it searchable by all (chmod a+x)."},
    {Problem::Blocked,
     u"A policy blocks native messaging hosts (NativeMessagingBlocklist) and does not allow this "
     u"one.",
     u"Ask your administrator to add " OSTREL_NATIVE_HOST_NAME " to NativeMessagingAllowlist."},
    {Problem::PolicyMissing, u"The policy file {path}, where the browser is sent, is missing.",
     askAdministrator},
    {Problem::PolicyNotRegular, u"The policy file {path} is not a regular file.", askAdministrator},
    {Problem::PolicyTooLarge, u"The policy file {path} is larger than 1 MiB.", askAdministrator},
    {Problem::PolicyUnreadable, u"The policy file {path} cannot be read.", askAdministrator},
    {Problem::ClientAbsent, u"The Ostrel Client is not running: nothing serves {endpoint}.",
     u"Start the Ostrel Client (as the user whose browser uses it, with the same TMPDIR)."},
    {Problem::ClientAbsentWindows, u"The Ostrel Client is not running: nothing serves {endpoint}.",
     u"Start the Ostrel Client (as the user whose browser uses it)."},
    {Problem::TmpdirNoFolder,
     u"TMPDIR is {folder}, which is no folder that exists: no Ostrel Client of this account can "
     u"serve its endpoint there.",
     u"Make that folder, or start the Ostrel Client and the browser with a TMPDIR that exists."},
    {Problem::BrowserTmpdirNoFolder,
     u"{browser} runs with TMPDIR={folder}, which is no folder that exists: the host it starts "
     u"looks for the Ostrel Client at {path}, where no client of this account can serve.",
     u"Start {browser} and the Ostrel Client with the same TMPDIR, a folder that exists."},
    {Problem::BrowserTmpdirClientAbsent,
     u"{browser} runs with TMPDIR={folder}: the host it starts looks for the Ostrel Client at "
     u"{path}, but this check looked for it at {endpoint}.",
     otherTmpdir},
    {Problem::BrowserTmpdirClientRunning,
     u"{browser} runs with TMPDIR={folder}: the host it starts looks for the Ostrel Client at "
     u"{path}, but the client serves {endpoint}.",
     otherTmpdir},
    {Problem::ClientForeign,
     u"Another account, {account}, serves {endpoint}; the host will not send it anything.",
     u"Start the Ostrel Client as yourself, and find out what {account} runs there."},
    {Problem::HostExitedSaying,
     u"The host {host} exited without answering (status {status}), its error output beginning: "
     u"\"{error}\".",
     u"Mend what it names, or reinstall the package; to see all it says, run it as the browser "
     u"starts it: {command}"},
    {Problem::HostLibraryMissing,
     u"The host {host} cannot start: a library it needs is missing (\"{error}\").",
     u"Install the library it names (the package that holds it), or reinstall the package; to "
     u"check, run it as the browser starts it: {command}"},
    // Registering writes each per-user manifest afresh, whatever it named;
    // the packages link theirs only where nothing is.
    {Problem::HostNotOursPerUser,
     u"The manifest {manifest} names {host}, which is not the Ostrel Browser Tunnel host: it "
     u"exited without answering (status {status}).",
     u"Run ostrel-browser-tunnel-register, which writes the manifest again naming this host."},
    {Problem::HostNotOursForAllUsers,
     u"The manifest {manifest} names {host}, which is not the Ostrel Browser Tunnel host: it "
     u"exited without answering (status {status}).",
     u"As root, remove it ({remove}) and reinstall the package, which puts its own there."},
    {Problem::HostNoexec,
     u"The host {host} lies on {mount}, which is mounted noexec: no program may run from it.",
     u"Have it remounted with exec (as root: {remount}), or install the host for all users, "
     u"where programs may run: the package, or the tarball's install.sh --system."},
    {Problem::ClientEndpointHeld,
     u"Another account, {account}, holds {endpoint}: the host sends nothing to a client there, and "
     u"no client of this account can serve it.",
     u"Start the Ostrel Client and the browser with a TMPDIR of your own, a folder only you may "
     u"write to, such as your XDG_RUNTIME_DIR: each account's client then serves its own "
     u"endpoint."},
    // The register program writes each family its own form; given a folder
    // with the wrong --kind, it writes the other's.
    {Problem::ManifestFirefoxForm,
     u"The manifest {path} is in the Firefox family's form (\"allowed_extensions\"), which this "
     u"browser does not read: it needs \"allowed_origins\".",
     u"Write it again in the Chromium family's form: run ostrel-browser-tunnel-register (with "
     u"--kind chromium for a folder named with --folder), or reinstall the package for all "
     u"users."},
    {Problem::ManifestChromiumForm,
     u"The manifest {path} is in the Chromium family's form (\"allowed_origins\"), which this "
     u"browser does not read: it needs \"allowed_extensions\".",
     u"Write it again in the Firefox family's form: run ostrel-browser-tunnel-register (with "
     u"--kind firefox for a folder named with --folder), or reinstall the package for all "
     u"users."},
    // Nothing checked is no all-clear: a browser the table does not know
    // reads folders of its own, which --folder serves.
    {Problem::NoBrowserFound,
     u"No browser the doctor knows is installed or running for this account (it knows {count}; "
     u"--all lists them).",
     u"If yours is another, find the folder where it looks for manifests (NativeMessagingHosts in "
     u"a Chromium-family browser's user data folder; for the Firefox family, the "
     u"native-messaging-hosts folder its documentation names), then run "
     u"ostrel-browser-tunnel-register --folder DIR --kind chromium|firefox and "
     u"ostrel-browser-tunnel-doctor --folder DIR --kind chromium|firefox."},
    {Problem::PolicyFolderUnreadable, u"The policy folder {path} cannot be read.",
     askAdministrator},
    {Problem::ProfileUnreadable,
     u"The profile file {path} cannot be read ({why}), so the extensions it lists are not known.",
     u"Give it back to the user whose browser it is, readable by that user, with no folder above "
     u"it that another account could change (a browser once run through sudo leaves files only "
     u"root can read: chown them back); then run the doctor as that user."},
    // An extension of another host's may ask for native messaging as well:
    // --extension-id says which ones matter.
    {Problem::ExtensionNotAllowed,
     u"The profile {profile} has the extension {id}, which asks for native messaging, and the "
     u"manifest {path} does not allow it.",
     u"If it is the extension that should start the host, add \"chrome-extension://{id}/\" to "
     u"\"allowed_origins\" in the manifest, or install a host built for it; if it talks to "
     u"another host, name the extensions that should start this one with --extension-id."},
    {Problem::FirefoxExtensionNotAllowed,
     u"The profile {profile} has the extension {id}, which asks for native messaging, and the "
     u"manifest {path} does not allow it.",
     u"If it is the extension that should start the host, add \"{id}\" to "
     u"\"allowed_extensions\" in the manifest, or install a host built for it; if it talks to "
     u"another host, name the extensions that should start this one with --extension-id."},
    // Chromium makes an unpacked extension's id from its folder's path,
    // unless its manifest.json has a "key": a developer's build gets another
    // id on every machine.
    {Problem::UnpackedExtensionNotAllowed,
     u"The profile {profile} has the unpacked extension {id}, loaded from {folder}, which asks "
     u"for native messaging, and the manifest {path} does not allow it: an unpacked extension's "
     u"id follows its folder unless its manifest.json pins it.",
     u"Pin its id: put the \"key\" of an extension the manifest allows into "
     u"{folder}/manifest.json and reload the extension; or add \"chrome-extension://{id}/\" to "
     u"\"allowed_origins\" in the manifest."},
    // A confined browser runs only what its profile allows, and the doctor
    // cannot read a loaded profile's rules: it says so, and what to add.
    // Lower-case ux, since an upper-case exec mode scrubs the environment,
    // TMPDIR with it, and the host then looks for the client elsewhere.
    {Problem::AppArmorConfined,
     u"{browser} runs confined by the AppArmor profile {profile} (its label: {label}), which lets "
     u"it start "
     u"only the programs the profile allows; the doctor cannot read a loaded profile's rules, so "
     u"whether it may start {host} was not checked.",
     u"Ask your administrator to allow it: add the lines \"{read}\" and \"{exec}\" to {local} (ux, "
     u"in "
     u"lower case, keeps the browser's TMPDIR, which the host needs), then reload the profile (as "
     u"root: apparmor_parser -r {file}). The doctor names this while the profile is enforced; with "
     u"the profile in complain mode (as root: aa-complain {file}) it names it no more."},
    {Problem::SelinuxConfined,
     u"{browser} runs confined by SELinux in the domain {profile} (its context: {label}), which "
     u"lets it run "
     u"only the programs its policy allows; the doctor cannot read the policy, so whether it may "
     u"start {host} was not checked.",
     u"Ask your administrator to allow {profile} to run it: once the browser has failed to start "
     u"it, as root: {command}. The doctor names this while {profile} is enforced."},
    // Where no module is in use, nothing is said: most systems have none.
    {Problem::ConfinementUnread,
     u"The confinement of {browser} cannot be read ({why}), though this system uses {module}: "
     u"whether a profile keeps it from starting the host was not checked.",
     u"Run the doctor as the user whose browser it is, where /proc shows that user's processes "
     u"in full (not inside a container or a sandbox of its own); or ask your administrator "
     u"whether a profile confines {browser} (aa-status, or ps -eZ)."},
    // Notes, not problems: these refuse nothing today.
    {Problem::AppArmorComplaining,
     u"{browser} runs under the AppArmor profile {profile} in complain mode (its label: {label}): "
     u"the "
     u"profile logs what it would refuse and refuses nothing, so the host starts all the same.",
     u"Nothing to do now. Before the profile is enforced again (aa-enforce {file}), add the lines "
     u"\"{read}\" and \"{exec}\" to {local}."},
    {Problem::SelinuxPermissive,
     u"{browser} runs in the SELinux domain {profile} (its context: {label}) while SELinux is "
     u"permissive: it "
     u"logs what the policy would refuse and refuses nothing, so the host starts all the same.",
     u"Nothing to do now. Before SELinux enforces its policy, have your administrator allow "
     u"{profile} to run {host}, as root: {command}"},
    // A Flatpak browser's rights, as flatpak settles them from the
    // application's metadata and the overrides over it.
    {Problem::FlatpakSpawnNotAllowed,
     u"{browser} may not talk to org.freedesktop.Flatpak on the session bus, so the wrapper "
     u"{wrapper} that its manifest names cannot start the host outside the sandbox.",
     u"Grant it that right, which lets it run any program outside its sandbox as you, not only "
     u"this host: flatpak override --user --talk-name=org.freedesktop.Flatpak {id} (or "
     u"ostrel-browser-tunnel-register --allow-flatpak-spawn); then restart it."},
    {Problem::FlatpakProxyNotAllowed,
     u"{browser} may not talk to org.freedesktop.NativeMessagingProxy on the session bus, so it "
     u"cannot ask xdg-native-messaging-proxy to start the host.",
     u"Grant it that right: flatpak override --user "
     u"--talk-name=org.freedesktop.NativeMessagingProxy {id}; then restart it."},
    // Another installation, one /etc/flatpak/installations.d names, is not
    // read: what it holds is named as not known.
    {Problem::FlatpakNotFound,
     u"No installation of {id} was found ({looked}), so whether it may start the host outside "
     u"its sandbox is not known.",
     u"If it is no longer installed, remove what it left: {folder}, its data with it. If it is "
     u"installed elsewhere, check that flatpak info --show-permissions {id} lets it talk to "
     u"{name}."},
    {Problem::FlatpakRightsUnreadable,
     u"{path}, which says what {id} may do on the session bus, cannot be read as flatpak reads "
     u"it ({why}), so whether it may start the host outside its sandbox is not known.",
     u"Mend or remove it (flatpak starts {id} not at all while it is no valid key file): an "
     u"override goes with "
     u"flatpak override --reset {id} (--user for yours, as root --system for the system's); "
     u"the application's own metadata comes back with flatpak install --reinstall {id}."},
    // A running browser started with its own user data folder, or with
    // another HOME, XDG_CONFIG_HOME or CHROME_CONFIG_HOME than the doctor's,
    // reads another per-user folder: --folder and --kind register there.
    {Problem::RunningFolderNoManifest,
     u"{browser} runs with {how}, so it reads {folder}, which has no manifest for "
     u"" OSTREL_NATIVE_HOST_NAME ", and no folder for all users has one.",
     u"Register the host in that folder: {register}"},
    {Problem::RunningFolderManifestBroken,
     u"{browser} runs with {how}, so it reads {folder}: {problem}",
     u"Write the manifest there again: {register}"},
    {Problem::RunningFolderUnknown,
     u"The folder {browser} reads for hosts cannot be told: it runs with {how}, {why}.",
     u"Start it with an absolute --user-data-dir and with names that are valid UTF-8 (a browser "
     u"started otherwise can be checked with ostrel-browser-tunnel-doctor --folder DIR --kind "
     u"chromium|firefox)."},
    // The snap's confinement lets Chromium start no program outside it,
    // and Chromium does not ask the portal Firefox asks.
    {Problem::SnapStartsNoHosts,
     u"{browser} is Chromium from Snap, which cannot start native messaging hosts installed "
     u"outside its snap ({snap}).",
     u"Use a Chromium-family browser from outside Snap: Chrome or Chromium from a .deb package, "
     u"or the Flatpak org.chromium.Chromium, then run ostrel-browser-tunnel-register. Once "
     u"Chromium from Snap is not needed, remove it (sudo snap remove {name}), and it is no "
     u"longer named here."},
    // Firefox from Snap starts hosts only through the portal; without it,
    // native messaging fails with a generic error.
    {Problem::PortalMissing,
     u"{browser} is Firefox from Snap, which starts hosts only through the WebExtensions portal "
     u"of xdg-desktop-portal, and {program} does not serve it (or is missing).",
     u"Install an xdg-desktop-portal that serves it (Ubuntu's does, since 22.04; Debian's 1.16 "
     u"does not), log in again, and allow the host: flatpak permission-set "
     u"webextensions " OSTREL_NATIVE_HOST_NAME " snap.firefox yes. Or use Firefox from outside "
     u"Snap (a .deb package, or Mozilla's tarball), which starts hosts itself."},
    {Problem::PortalNotAllowed,
     u"{browser} is Firefox from Snap, which starts the host only once you allow it, and you have "
     u"not: {why}.",
     allowPortal},
    {Problem::PortalPermissionUnreadable,
     u"{browser} is Firefox from Snap, which starts the host only once you allow it; whether you "
     u"have is not known: the permission store's table {path} cannot be read ({why}).",
     u"Set the permission again, which writes the table afresh: flatpak permission-set "
     u"webextensions " OSTREL_NATIVE_HOST_NAME " snap.firefox yes. Where that fails, remove the "
     u"table ({remove}), log in again, and allow it when Firefox asks."},
};

// `pattern` with each {word} of `filling` replaced, in one pass: what is
// put in is never looked at again.
QString filled(QStringView pattern, Filling filling)
{
    QString text;
    text.reserve(pattern.size());
    qsizetype done = 0;
    for (qsizetype open = pattern.indexOf(u'{'); open >= 0;
         open = pattern.indexOf(u'{', open + 1)) {
        const qsizetype close = pattern.indexOf(u'}', open);
        if (close < 0) {
            break;
        }
        const QStringView word = pattern.mid(open + 1, close - open - 1);
        for (const auto &[name, value] : filling) {
            if (name == word) {
                text += pattern.mid(done, open - done);
                text += value;
                done = close + 1;
                break;
            }
        }
    }
    text += pattern.mid(done);
    return text;
}

} // namespace

const QList<ProblemText> &problemTexts()
{
    return table;
}

ProblemReport problemReport(Problem problem, Filling filling)
{
    for (const ProblemText &entry : table) {
        if (entry.problem == problem) {
            return {problem, filled(entry.text, filling), filled(entry.advice, filling)};
        }
    }
    Q_UNREACHABLE();
}

QString problemText(Problem problem, Filling filling)
{
    return problemReport(problem, filling).sentence();
}
