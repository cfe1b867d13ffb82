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

/* The edit: the last SET QORNLS= gets DISABLE, or the statement goes before the marker. */
static APIRET SetQornls(CONFIGFILE *pcf, PVOID pvEdit)
{
    (void)pvEdit;
    CsysUpdate(pcf->pszText, CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END);
    return NO_ERROR;
}

APIRET Update_CONFIG_SYS(PCSZ pszDrive)
{
    CHAR szFile[20];
    CONFIGEDIT ce = {};
    CONFIGFILE cf;
    APIRET rc;

    if (!IsDriveName(pszDrive)) {
        CHAR szLine[64];
        snprintf(szLine, sizeof szLine, "%.8s left alone: not a drive letter and a colon",
                 pszDrive != NULL ? pszDrive : "(none)");
        PlatformLog("svcexit", szLine);
        return ERROR_READ_FAULT;
    }
    snprintf(szFile, sizeof szFile, "%s\\CONFIG.SYS", pszDrive);
    ce.flRead = CONFIG_REPAIR;
    ce.pfnEdit = SetQornls;
    rc = EditConfigFile(szFile, &ce, &cf);
    if (rc != NO_ERROR)
        LogLeftAlone(pszDrive, &cf);
    ReleaseBuffer(&cf);
    if (rc == NO_ERROR)
        return NO_ERROR;
    return ce.usFailed == CONFIG_FAILED_READ ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
}
