/*
** The per-drive job: X:\CONFIG.SYS is read, made to set QORNLS to
** DISABLE and written back.
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "csys.h"
#include "svcexit.h"

APIRET Update_CONFIG_SYS(PCSZ LANDrive)
{
    CHAR szFile[20];
    CHAR szOptStr[75];
    CHAR szUpdate[75];
    PSZ pszCsys = NULL;
    ULONG usSize = 0;
    APIRET rc;

    if (LANDrive == NULL ||
        snprintf(szFile, sizeof szFile, "%s\\CONFIG.SYS", LANDrive) >= (int)sizeof szFile)
        return ERROR_READ_FAULT; /* not a drive such as "C:" */
    if (ReadFileToBuffer(szFile, &pszCsys, &usSize) != NO_ERROR)
        return ERROR_READ_FAULT;

    strcpy(szUpdate, "DISABLE");
    strcpy(szOptStr, "QORNLS");
    CsysUpdate(pszCsys, CSYS_SET, szOptStr, szUpdate, CSYS_AT_END);

    rc = WriteBufferToFile(szFile, &pszCsys) != NO_ERROR ? ERROR_WRITE_FAULT : NO_ERROR;
    free(pszCsys);
    return rc;
}
