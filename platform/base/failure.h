/*
** The platform layer's record of its last failure (os2.h,
** PlatformLastFailure): a reason in words and the host path concerned,
** both shown escaped (common/textrules.h); and the OS/2 code of an errno
** value.  Process-wide, not thread-safe.
*/
#ifndef PLATFORM_BASE_FAILURE_H
#define PLATFORM_BASE_FAILURE_H

#include <stddef.h>

#include "os2def.h"

/* Records rc with its reason and returns rc.  pszReason NULL: strerror(errno). */
APIRET PlatFail(APIRET rc, const char *pszReason);

/* Sets the host path of the failure record (cch bytes of pch). */
void PlatSetFailureHost(const char *pch, size_t cch);

/* The record as it is: both valid until the next failure recorded. */
void PlatLastFailure(const char **ppszHost, const char **ppszReason);

/* The OS/2 code for an errno value, errDefault for one without a match. */
APIRET PlatFromErrno(int err, APIRET errDefault);

#endif /* PLATFORM_BASE_FAILURE_H */
