/*
** The record of the last failure and the OS/2 codes of errno values.
*/
#include "failure.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "textrules.h"

static char szFailHost[PATH_MAX];
static char szFailReason[256];

/* Both hold untrusted bytes (names from a drive, a reason naming them): shown escaped. */
APIRET PlatFail(APIRET rc, const char *pszReason)
{
    const char *psz = pszReason != NULL ? pszReason : strerror(errno);

    szFailReason[0] = '\0';
    EscapeBytes(szFailReason, sizeof szFailReason, psz, strlen(psz));
    return rc;
}

void PlatSetFailureHost(const char *pch, size_t cch)
{
    szFailHost[0] = '\0';
    EscapeBytes(szFailHost, sizeof szFailHost, pch, cch);
}

void PlatLastFailure(const char **ppszHost, const char **ppszReason)
{
    *ppszHost = szFailHost;
    *ppszReason = szFailReason;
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
