#include "bridge/peer_check.h"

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

} // namespace

PeerCheck checkPeer(const QLocalSocket &socket)
{
    // Any process may create a pipe under a free name. Who created it shows
    // as the pipe's owner: our own user, LocalSystem for a service, or the
    // Administrators group for an elevated process.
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
    const bool trusted =
        owner != nullptr
        && (IsWellKnownSid(owner, WinLocalSystemSid)
            || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || isCurrentUser(owner));
    LocalFree(descriptor);
    return trusted ? PeerCheck::Trusted : PeerCheck::Untrusted;
}
