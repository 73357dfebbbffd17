#include "system/account.h"

bool takeOnAccount(QString *)
{
    // Each Windows account runs its own programs: nothing to switch.
    return true;
}

bool actingAsAdministrator()
{
    return false;
}

QProcessEnvironment environmentForPrograms()
{
    return QProcessEnvironment::systemEnvironment();
}
