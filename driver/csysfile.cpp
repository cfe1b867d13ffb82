/*
** CONFIG.SYS reader and writer: the whole file into one heap block with
** the engine's headroom, and the text back as the file's new content.
*/
#include <stdlib.h>
#include <string.h>

#include "csysprim.h"
#include "os2.h"
#include "svcexit.h"

/* read/write access, deny others both; bit 0x0008 goes along as well */
#define CSYS_OPEN_MODE (OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | 0x0008)

ULONG RepairText(PCHAR pch, ULONG cb)
{
    PCHAR pchMark = (PCHAR)memchr(pch, CSYS_EOF_MARK, cb);
    size_t cchText;
    PCHAR pchLF, pchCR;

    pch[cb] = '\0';
    if (pchMark == NULL) {
        pchMark = pch + cb;
        pchMark[0] = CSYS_EOF_MARK;
        pchMark[1] = '\0';
        cb++;
    }

    /* Judged on the text before the first marker, which also takes the
       CR LF: bytes after that marker are kept as they are. */
    cchText = (size_t)(pchMark - pch);
    pchLF = (PCHAR)memrchr(pch, '\n', cchText);
    pchCR = (PCHAR)memrchr(pch, '\r', cchText);
    if ((pchCR == NULL && pchLF == NULL) || (pchCR == NULL && pchLF + 1 == pchMark) ||
        (pchLF == NULL && pchCR + 1 == pchMark)) {
        memmove(pchMark + 2, pchMark, cb - cchText + 1);
        pchMark[0] = '\r';
        pchMark[1] = '\n';
    }
    return cb;
}

APIRET ReadFileToBuffer(PCSZ pszFileName, PSZ *pszBuffer, PULONG filsiz)
{
    HFILE hf = 0;
    ULONG ulAction = 0, cbBytesRead = 0, cbExtra = 0;
    FILESTATUS fs;
    PSZ psz = NULL;
    APIRET rc;

    *pszBuffer = NULL;
    DosError(FERR_DISABLEHARDERR);
    rc = DosOpen(pszFileName, &hf, &ulAction, 0, FILE_NORMAL,
                 OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS, CSYS_OPEN_MODE, NULL);
    DosError(FERR_ENABLEHARDERR);
    if (rc != NO_ERROR)
        return rc == ERROR_OPEN_FAILED ? ERROR_FILE_NOT_FOUND : rc;

    if (DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR)
        rc = ERROR_READ_FAULT;
    else if ((psz = (PSZ)malloc((size_t)fs.cbFile + CSYS_HEADROOM)) == NULL)
        rc = ERROR_NOT_ENOUGH_MEMORY;
    else if (DosRead(hf, psz, fs.cbFile, &cbBytesRead) != NO_ERROR || cbBytesRead != fs.cbFile)
        rc = ERROR_READ_FAULT; /* a short read would cut the file when written back */
    else if (DosRead(hf, psz + cbBytesRead, 1, &cbExtra) != NO_ERROR || cbExtra != 0)
        rc = ERROR_READ_FAULT; /* it grew while being read: its end would be lost */
    else if (memchr(psz, '\0', cbBytesRead) != NULL)
        rc = ERROR_READ_FAULT; /* the text would end at the NUL: leave the file alone */
    else
        cbBytesRead = RepairText(psz, cbBytesRead);

    if (DosClose(hf) != NO_ERROR)
        rc = ERROR_FILE_NOT_FOUND;
    if (rc != NO_ERROR) {
        free(psz);
        return rc;
    }
    *pszBuffer = psz;
    *filsiz = cbBytesRead;
    return NO_ERROR;
}

APIRET WriteBufferToFile(PCSZ pszFileName, PSZ *pszBuffer)
{
    ULONG cbText = (ULONG)strlen(*pszBuffer);
    HFILE hf = 0;
    ULONG ulAction = 0, cbWritten = 0;
    APIRET rc, rcClose;

    DosError(FERR_DISABLEHARDERR);
    rc = DosOpen(pszFileName, &hf, &ulAction, cbText, FILE_NORMAL,
                 OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, CSYS_OPEN_MODE, NULL);
    if (rc == NO_ERROR) {
        rc = DosWrite(hf, *pszBuffer, cbText, &cbWritten);
        if (rc == NO_ERROR && cbWritten != cbText)
            rc = ERROR_WRITE_FAULT;
        rcClose = DosClose(hf);
        if (rcClose != NO_ERROR)
            rc = rcClose;
    }
    DosError(FERR_ENABLEHARDERR);
    return rc;
}
