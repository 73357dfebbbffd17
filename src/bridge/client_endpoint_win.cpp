#include "bridge/client_endpoint.h"

#include <QLocalSocket>

#include <windows.h>

#include <aclapi.h>
#include <vector>

namespace {

bool isCurrentUser(PSID sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool same = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
                      && EqualSid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, sid);
    CloseHandle(token);
    return same;
}

// An account as Windows names it, DOMAIN\name.
QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (sid && LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name);
    }
    return QStringLiteral("an account whose name could not be read");
}

} // namespace

QString clientEndpointPath()
{
    return QStringLiteral("\\\\.\\pipe\\") + QLatin1String(BrowserTunnelServerName);
}

bool endpointFollowsTmpdir()
{
    return false;
}

PeerCheck checkPeer(const QLocalSocket &socket, QString *account)
{
    // Any process may create a pipe under a free name. Who created it shows
    // as the pipe's owner: our own user, LocalSystem for a service, or the
    // Administrators group for an elevated process. It is read here, once,
    // for the check and for the name alike.
    const HANDLE pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         nullptr, nullptr, nullptr, &descriptor);
    // Wine (and possibly Windows) cannot read the owner once the server has
    // disconnected its end, which a server may do right after accepting.
    if (result == ERROR_PIPE_NOT_CONNECTED || result == ERROR_BROKEN_PIPE) {
        return PeerCheck::Gone;
    }
    if (result != ERROR_SUCCESS) {
        return PeerCheck::Untrusted;
    }
    if (account) {
        *account = accountName(owner);
    }
    const bool trusted =
        owner != nullptr
        && (IsWellKnownSid(owner, WinLocalSystemSid)
            || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || isCurrentUser(owner));
    LocalFree(descriptor);
    return trusted ? PeerCheck::Trusted : PeerCheck::Untrusted;
}
