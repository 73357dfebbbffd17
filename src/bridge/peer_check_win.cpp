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

bool isTrustedPeer(const QLocalSocket &socket)
{
    // Any process may create a pipe under a free name. Who created it shows
    // as the pipe's owner: our own user, LocalSystem for a service, or the
    // Administrators group for an elevated process.
    const HANDLE pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor)
            != ERROR_SUCCESS
        || owner == nullptr) {
        return false;
    }
    const bool trusted = IsWellKnownSid(owner, WinLocalSystemSid)
                         || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)
                         || isCurrentUser(owner);
    LocalFree(descriptor);
    return trusted;
}
