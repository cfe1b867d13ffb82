/*
** The fault-injection hook (faults.h) and the one call the gate makes
** itself: close.
*/
#include "gate.h"

#include <unistd.h>

PFNPLATFORMFAULT pfnPlatformFault = NULL;

int PlatCloseFd(int fd)
{
    int rc = close(fd);
    return PlatFaulted("close") ? -1 : rc;
}
