/*
** The fault-injection gate in front of every system call of the platform
** layer and of the image backend's host side (faults.h).  Internal to the
** layers that link os2base.
*/
#ifndef PLATFORM_BASE_GATE_H
#define PLATFORM_BASE_GATE_H

#include <errno.h>
#include <stddef.h>

#include "faults.h"

/* True, with errno set, when an injected fault fails the call (faults.h). */
static inline bool PlatFaulted(const char *pszCall)
{
    int err;

    if (pfnPlatformFault == NULL || (err = pfnPlatformFault(pszCall)) == 0)
        return false;
    errno = err;
    return true;
}

/* A system call behind the gate: `failed` is what it returns when refused. */
#define SYS(name, call, failed) (PlatFaulted(name) ? (failed) : (call))

/* close(2) behind the gate; it closes all the same when refused. */
int PlatCloseFd(int fd);

#endif /* PLATFORM_BASE_GATE_H */
