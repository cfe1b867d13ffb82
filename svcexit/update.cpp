/*
** The per-drive job: X:\CONFIG.SYS is read, made to set QORNLS to
** DISABLE and written back; a drive left alone says why in the system log.
*/
#include <stdio.h>

#include "configfile.h"
#include "csys.h"
#include "os2.h"
#include "svcexit.h"

static bool IsDriveName(PCSZ psz)
{
    return psz != NULL && ((psz[0] >= 'A' && psz[0] <= 'Z') || (psz[0] >= 'a' && psz[0] <= 'z')) &&
           psz[1] == ':' && psz[2] == '\0';
}

/* "C: /srv/os2/c:/CONFIG.SYS: left as it was: holds a NUL byte ..." */
static VOID LogLeftAlone(PCSZ pszDrive, const CONFIGFILE *pcf)
{
    CHAR szLine[PATH_MAX + CONFIG_CCH_REASON + 64];

    snprintf(szLine, sizeof szLine, "%s %s: left as it was: %s", pszDrive, pcf->szHost,
             pcf->szReason);
    PlatformLog("svcexit", szLine);
}

APIRET Update_CONFIG_SYS(PCSZ pszDrive)
{
    CHAR szFile[20];
    CONFIGFILE cf;
    APIRET rc = NO_ERROR;

    if (!IsDriveName(pszDrive)) {
        CHAR szLine[64];
        snprintf(szLine, sizeof szLine, "%.8s left alone: not a drive letter and a colon",
                 pszDrive != NULL ? pszDrive : "(none)");
        PlatformLog("svcexit", szLine);
        return ERROR_READ_FAULT;
    }
    snprintf(szFile, sizeof szFile, "%s\\CONFIG.SYS", pszDrive);

    for (int i = 0; i < CONFIG_TRIES; i++) {
        if (ReadFileToBuffer(szFile, CONFIG_FOR_WRITE | CONFIG_REPAIR, &cf) != NO_ERROR) {
            LogLeftAlone(pszDrive, &cf);
            return ERROR_READ_FAULT;
        }
        CsysUpdate(cf.pszText, CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END);
        rc = WriteBufferToFile(&cf);
        if (rc != NO_ERROR && (rc != ERROR_LOCK_VIOLATION || i + 1 == CONFIG_TRIES))
            LogLeftAlone(pszDrive, &cf);
        ReleaseBuffer(&cf);
        if (rc != ERROR_LOCK_VIOLATION)
            break;
    }
    return rc == NO_ERROR ? NO_ERROR : ERROR_WRITE_FAULT;
}
