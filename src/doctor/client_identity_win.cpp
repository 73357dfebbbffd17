#include "doctor/client_identity.h"

#include <QLocalSocket>

#include <windows.h>

#include <aclapi.h>

PeerCheck checkClientFor(const QLocalSocket &socket, QString *account)
{
    const PeerCheck check = checkPeer(socket);
    // The pipe's owner is the account the host judged; name it as Windows
    // does, DOMAIN\name.
    *account = QStringLiteral("an account whose name could not be read");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(reinterpret_cast<HANDLE>(socket.socketDescriptor()), SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
            == ERROR_SUCCESS
        && owner) {
        wchar_t name[256];
        wchar_t domain[256];
        DWORD nameSize = 256;
        DWORD domainSize = 256;
        SID_NAME_USE use;
        if (LookupAccountSidW(nullptr, owner, name, &nameSize, domain, &domainSize, &use)) {
            *account =
                QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name);
        }
    }
    if (descriptor) {
        LocalFree(descriptor);
    }
    return check;
}
