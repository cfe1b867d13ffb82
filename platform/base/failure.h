/*
** The record of what went wrong below the programs, set by the platform
** layer and the image backend alike: the last failure (os2.h,
** PlatformLastFailure), its code, a reason in words and the host path
** concerned, both shown escaped (common/textrules.h); and apart from it,
** the warnings of steps that succeeded.  With the OS/2 code of an errno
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

/* The record as it is: both valid until the next failure recorded; its code. */
APIRET PlatLastFailure(const char **ppszHost, const char **ppszReason);

/*
** The warnings, kept apart from the failure: what went wrong after a step
** that succeeded (the content of a file committed, a step after it not),
** in order, up to PLAT_MAX_WARNINGS lines of PLAT_CCH_WARNING bytes (the
** rest dropped), their bytes as they are: whoever shows one escapes it.
** The image backend records them, in this process or in its worker.
*/
#define PLAT_MAX_WARNINGS 8
#define PLAT_CCH_WARNING 1024

/* Adds a warning. */
void PlatWarn(const char *pszLine);

/* Takes the oldest warning into psz (cb bytes); false when there is none. */
bool PlatTakeWarning(char *psz, size_t cb);

/* Forgets the warnings not taken. */
void PlatClearWarnings(void);

/* The OS/2 code for an errno value, errDefault for one without a match. */
APIRET PlatFromErrno(int err, APIRET errDefault);

#endif /* PLATFORM_BASE_FAILURE_H */
