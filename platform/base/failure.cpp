/*
** The record of the last failure and the OS/2 codes of errno values.
*/
#include "failure.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "textrules.h"

// Holds one failure record, overwritten by each new failure, and a separate first-in, first-out
// queue of warnings. PlatFail replaces the code and the reason but not the host path, so a path
// set for an earlier failure stays until PlatSetFailureHost replaces it. Nothing here resets the
// record after a success.
static APIRET rcFail;
static char szFailHost[PATH_MAX];
static char szFailReason[256];
static char aszWarning[PLAT_MAX_WARNINGS][PLAT_CCH_WARNING];
static size_t cWarnings;

/* Both hold untrusted bytes (names from a drive, a reason naming them): shown escaped. */
APIRET PlatFail(APIRET rc, const char *pszReason)
{
    // With a NULL reason, errno must still be the failed call's own, so call this before anything
    // that may change it.
    const char *psz = pszReason != NULL ? pszReason : strerror(errno);

    szFailReason[0] = '\0';
    EscapeBytes(szFailReason, sizeof szFailReason, psz, strlen(psz));
    rcFail = rc;
    return rc;
}

void PlatSetFailureHost(const char *pch, size_t cch)
{
    szFailHost[0] = '\0';
    EscapeBytes(szFailHost, sizeof szFailHost, pch, cch);
}

APIRET PlatLastFailure(const char **ppszHost, const char **ppszReason)
{
    *ppszHost = szFailHost;
    *ppszReason = szFailReason;
    return rcFail;
}

void PlatWarn(const char *pszLine)
{
    // When the queue is full the new line is dropped and the older ones stay.
    if (cWarnings < PLAT_MAX_WARNINGS)
        snprintf(aszWarning[cWarnings++], PLAT_CCH_WARNING, "%s", pszLine);
}

bool PlatTakeWarning(char *psz, size_t cb)
{
    if (cWarnings == 0)
        return false;
    snprintf(psz, cb, "%s", aszWarning[0]);
    // Closes the gap at the front: with three queued, slots 1 and 2 move to 0 and 1. With one
    // queued, zero bytes move.
    memmove(aszWarning[0], aszWarning[1], (cWarnings - 1) * sizeof aszWarning[0]);
    cWarnings--;
    return true;
}

void PlatClearWarnings(void)
{
    cWarnings = 0;
}

APIRET PlatFromErrno(int err, APIRET errDefault)
{
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return errDefault;
    }
}
