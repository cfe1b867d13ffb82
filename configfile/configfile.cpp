/*
** CONFIG.SYS reader and writer: the whole file into one heap block with
** room for the engine, and the text back through the same handle.
*/
#include "configfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os2.h"
#include "textrules.h"

/*
** Read/write access with others denied both: the platform's exclusive
** lock.  Bit 3 is reserved; it is set because the service exit has always
** passed it, and it asks for nothing.
*/
#define CONFIG_OPEN_MODE (OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | 0x0008)
/* Read access, others may read too but not write: a shared lock. */
#define CONFIG_READ_MODE (OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE)

VOID RepairText(PCHAR pch, ULONG cb)
{
    PCHAR pchMark = (PCHAR)memchr(pch, TEXT_EOF_MARK, cb);
    size_t cchText;
    PCHAR pchLF, pchCR;

    pch[cb] = '\0';
    if (pchMark == NULL) {
        pchMark = pch + cb;
        pchMark[0] = TEXT_EOF_MARK;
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
}

/* Takes the platform's reason and host path for a failure rc. */
static APIRET Failed(CONFIGFILE *pcf, APIRET rc)
{
    PCSZ pszHost, pszReason;

    PlatformLastFailure(&pszHost, &pszReason);
    snprintf(pcf->szReason, sizeof pcf->szReason, "%s", pszReason);
    if (pszHost[0] != '\0')
        snprintf(pcf->szHost, sizeof pcf->szHost, "%s", pszHost);
    return rc;
}

/* A failure the reader and writer find themselves, in their own words: the file stays as it is. */
static APIRET OwnFailure(CONFIGFILE *pcf, PCSZ pszReason, APIRET rc = ERROR_READ_FAULT)
{
    snprintf(pcf->szReason, sizeof pcf->szReason, "%s", pszReason);
    return rc;
}

static VOID CloseFile(CONFIGFILE *pcf)
{
    if (pcf->hf != 0)
        DosClose(pcf->hf);
    pcf->hf = 0;
}

/*
** Takes the cb bytes at pcf->pszText, just read, as the file's: refused
** when its text (up to the first 0x1A) holds a NUL; else kept as the
** file's bytes (the platform's copy where it keeps one for the write, else
** a copy of our own), the text ended after the marker, the bytes after it
** kept aside.  NO_ERROR or a code.
*/
static APIRET TakeRead(CONFIGFILE *pcf, ULONG cb)
{
    PCHAR pchMark = (PCHAR)memchr(pcf->pszText, TEXT_EOF_MARK, cb);
    ULONG cbText = pchMark != NULL ? (ULONG)(pchMark + 1 - pcf->pszText) : cb;
    const CHAR *pchKept = NULL;

    if (memchr(pcf->pszText, '\0', cbText) != NULL)
        return OwnFailure(pcf, "holds a NUL byte: its text would end there");
    if (pcf->hf != 0 && PlatformShareRead(pcf->hf, cb, &pchKept) == NO_ERROR && pchKept != NULL) {
        pcf->pchFile = (PCHAR)pchKept; /* ours to free once the file is closed */
    } else {
        pcf->pchFile = (PCHAR)malloc(cb != 0 ? cb : 1);
        if (pcf->pchFile == NULL)
            return OwnFailure(pcf, "out of memory", ERROR_NOT_ENOUGH_MEMORY);
        memcpy(pcf->pchFile, pcf->pszText, cb);
    }
    pcf->cbFile = cb;
    pcf->cbTail = cb - cbText; /* kept aside, whatever it holds: the engine never sees it */
    pcf->pszText[cbText] = '\0';
    return NO_ERROR;
}

/* Reads the open file's cb bytes into a new block; NO_ERROR or a code. */
static APIRET ReadWhole(CONFIGFILE *pcf, ULONG cb)
{
    ULONG cbRead = 0, cbExtra = 0;
    CHAR chExtra;
    APIRET rc;

    pcf->cbRoom = cb + 4 + CONFIG_HEADROOM; /* a marker and CR LF the repair may add, the NUL */
    pcf->pszText = (PSZ)malloc(pcf->cbRoom);
    if (pcf->pszText == NULL)
        return OwnFailure(pcf, "out of memory", ERROR_NOT_ENOUGH_MEMORY);
    rc = DosRead(pcf->hf, pcf->pszText, cb, &cbRead);
    if (rc != NO_ERROR)
        return Failed(pcf, rc);
    if (cbRead != cb) /* written back, a short read would cut the file */
        return OwnFailure(pcf, "changed size while it was read");
    rc = DosRead(pcf->hf, &chExtra, 1, &cbExtra);
    if (rc != NO_ERROR)
        return Failed(pcf, rc);
    if (cbExtra != 0) /* it grew: its end would be lost */
        return OwnFailure(pcf, "changed size while it was read");
    return TakeRead(pcf, cb);
}

APIRET TakeBytesToBuffer(PSZ pszBlock, ULONG cb, ULONG cbRoom, PCSZ pszName, CONFIGFILE *pcf)
{
    APIRET rc;

    memset(pcf, 0, sizeof *pcf);
    snprintf(pcf->szHost, sizeof pcf->szHost, "%s", pszName);
    pcf->pszText = pszBlock;
    pcf->cbRoom = cbRoom;
    if (cb > CONFIG_MAX_FILE)
        rc = OwnFailure(pcf, "larger than 4 MiB: no CONFIG.SYS is that large");
    else if (cb >= cbRoom)
        rc = OwnFailure(pcf, "no room after the bytes", ERROR_INVALID_PARAMETER);
    else if ((rc = TakeRead(pcf, cb)) == NO_ERROR)
        rc = ReserveBuffer(pcf, CONFIG_HEADROOM);
    if (rc != NO_ERROR) {
        free(pcf->pszText);
        free(pcf->pchFile);
        pcf->pszText = pcf->pchFile = NULL;
    }
    return rc;
}

/* A host path into szHost, shown escaped. */
static VOID SetHost(CONFIGFILE *pcf, PCSZ pszHost)
{
    pcf->szHost[0] = '\0';
    EscapeBytes(pcf->szHost, sizeof pcf->szHost, pszHost, strlen(pszHost));
}

APIRET ReadFileToBuffer(PCSZ pszFileName, ULONG flRead, CONFIGFILE *pcf)
{
    FILESTATUS fs;
    ULONG ulAction = 0, fsMode;
    CHAR szHost[PATH_MAX];
    APIRET rc;

    memset(pcf, 0, sizeof *pcf);
    SetHost(pcf, pszFileName);
    fsMode = (flRead & CONFIG_FOR_WRITE) != 0 ? CONFIG_OPEN_MODE : CONFIG_READ_MODE;
    if ((flRead & CONFIG_FOLLOW_LINKS) != 0)
        fsMode |= PLATFORM_OPEN_FOLLOW_LINKS;
    DosError(FERR_DISABLEHARDERR);
    rc = DosOpen(pszFileName, &pcf->hf, &ulAction, 0, FILE_NORMAL,
                 OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS, fsMode, NULL);
    DosError(FERR_ENABLEHARDERR);
    if (rc != NO_ERROR) {
        pcf->hf = 0;
        return Failed(pcf, rc);
    }
    if (PlatformQueryHostPath(pcf->hf, szHost, sizeof szHost) == NO_ERROR)
        SetHost(pcf, szHost);

    rc = DosQueryFileInfo(pcf->hf, FIL_STANDARD, &fs, sizeof fs);
    if (rc != NO_ERROR)
        rc = Failed(pcf, rc);
    else if (fs.cbFile > CONFIG_MAX_FILE)
        rc = OwnFailure(pcf, "larger than 4 MiB: no CONFIG.SYS is that large");
    else
        rc = ReadWhole(pcf, fs.cbFile);
    if (rc == NO_ERROR && (flRead & CONFIG_REPAIR) != 0)
        RepairText(pcf->pszText, pcf->cbFile - pcf->cbTail);
    if (rc != NO_ERROR || (flRead & CONFIG_FOR_WRITE) == 0)
        CloseFile(pcf);
    if (rc != NO_ERROR) {
        free(pcf->pszText);
        free(pcf->pchFile);
        pcf->pszText = pcf->pchFile = NULL;
    }
    return rc;
}

APIRET ReserveBuffer(CONFIGFILE *pcf, ULONG cbMore)
{
    size_t cbNeed = strlen(pcf->pszText) + 1 + (size_t)cbMore;
    PSZ psz;

    if (cbNeed <= pcf->cbRoom)
        return NO_ERROR;
    if (cbNeed > 0xFFFFFFFFu || (psz = (PSZ)realloc(pcf->pszText, cbNeed)) == NULL)
        return OwnFailure(pcf, "out of memory", ERROR_NOT_ENOUGH_MEMORY);
    pcf->pszText = psz;
    pcf->cbRoom = (ULONG)cbNeed;
    return NO_ERROR;
}

BOOL BufferChanged(const CONFIGFILE *pcf)
{
    size_t cbText = strlen(pcf->pszText);

    return cbText + pcf->cbTail != pcf->cbFile || memcmp(pcf->pszText, pcf->pchFile, cbText) != 0;
}

APIRET BufferContent(const CONFIGFILE *pcf, PCHAR *ppch, PULONG pcb)
{
    size_t cbText = strlen(pcf->pszText);
    PCHAR pch = (PCHAR)malloc(cbText + pcf->cbTail + 1);

    *ppch = pch;
    *pcb = 0;
    if (pch == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(pch, pcf->pszText, cbText);
    memcpy(pch + cbText, pcf->pchFile + pcf->cbFile - pcf->cbTail, pcf->cbTail);
    *pcb = (ULONG)(cbText + pcf->cbTail);
    return NO_ERROR;
}

/* Writes cb bytes at pch through the open file; NO_ERROR or a code. */
static APIRET WriteAll(CONFIGFILE *pcf, const CHAR *pch, ULONG cb)
{
    ULONG cbWritten = 0;
    APIRET rc = DosWrite(pcf->hf, pch, cb, &cbWritten);

    if (rc != NO_ERROR)
        return Failed(pcf, rc);
    if (cbWritten != cb)
        return OwnFailure(pcf, "short write", ERROR_WRITE_FAULT);
    return NO_ERROR;
}

APIRET WriteBufferToFile(CONFIGFILE *pcf)
{
    ULONG cbText = (ULONG)strlen(pcf->pszText), ulPos = 0;
    APIRET rc = NO_ERROR;

    if (pcf->hf == 0)
        return OwnFailure(pcf, "not open for writing", ERROR_INVALID_HANDLE);
    pcf->fBackupReplaced = FALSE;
    if (BufferChanged(pcf)) {
        DosError(FERR_DISABLEHARDERR);
        /* a backup that cannot be made refuses the write before anything is written */
        if (pcf->pszBackupSuffix != NULL &&
            (rc = PlatformSetBackup(pcf->hf, pcf->pszBackupSuffix)) != NO_ERROR) {
            Failed(pcf, rc);
            DosError(FERR_ENABLEHARDERR);
            CloseFile(pcf); /* nothing written: nothing committed */
            return rc;
        }
        rc = DosSetFileSize(pcf->hf, 0);
        if (rc == NO_ERROR)
            rc = DosSetFilePtr(pcf->hf, 0, FILE_BEGIN, &ulPos);
        if (rc != NO_ERROR)
            Failed(pcf, rc);
        if (rc == NO_ERROR)
            rc = WriteAll(pcf, pcf->pszText, cbText);
        if (rc == NO_ERROR && pcf->cbTail != 0)
            rc = WriteAll(pcf, pcf->pchFile + pcf->cbFile - pcf->cbTail, pcf->cbTail);
        if (rc != NO_ERROR)
            PlatformSetBackup(pcf->hf, NULL); /* the write is doomed: nothing to keep */
        APIRET rcClose = DosClose(pcf->hf);   /* commits the writes, or drops them */
        if (rcClose != NO_ERROR && rc == NO_ERROR)
            rc = Failed(pcf, rcClose);
        if (rc == NO_ERROR && pcf->pszBackupSuffix != NULL)
            pcf->fBackupReplaced = PlatformBackupReplaced();
        pcf->hf = 0;
        DosError(FERR_ENABLEHARDERR);
    }
    CloseFile(pcf);
    return rc;
}

APIRET EditConfigFile(PCSZ pszFileName, CONFIGEDIT *pce, CONFIGFILE *pcf)
{
    BOOL fWrite = (pce->flEdit & CONFIG_EDIT_NO_WRITE) == 0;
    APIRET rc = NO_ERROR;

    pce->fChanged = FALSE;
    pce->usFailed = CONFIG_FAILED_NONE;
    pce->cReads = 0;
    PlatformShareWaits(TRUE); /* every read waits from one allowance: the bound of one file */
    for (;;) {
        pce->cReads++;
        rc = ReadFileToBuffer(pszFileName, pce->flRead | (fWrite ? CONFIG_FOR_WRITE : 0), pcf);
        if (rc != NO_ERROR) {
            pce->usFailed = CONFIG_FAILED_READ;
            pce->fChanged = FALSE;
            break;
        }
        rc = pce->pfnEdit(pcf, pce->pvEdit);
        if (rc != NO_ERROR) {
            pce->usFailed = CONFIG_FAILED_EDIT;
            CloseFile(pcf);
            break;
        }
        pce->fChanged = BufferChanged(pcf);
        if (!fWrite)
            break;
        pcf->pszBackupSuffix = pce->pszBackupSuffix;
        rc = WriteBufferToFile(pcf);
        /* read again only while the drive's time lasts: retries cannot multiply it */
        if (rc != ERROR_LOCK_VIOLATION || pce->cReads == CONFIG_TRIES || !PlatformBudgetLeft()) {
            if (rc != NO_ERROR)
                pce->usFailed = CONFIG_FAILED_WRITE;
            break;
        }
        ReleaseBuffer(pcf);
    }
    PlatformShareWaits(FALSE);
    return rc;
}

VOID ReleaseBuffer(CONFIGFILE *pcf)
{
    CloseFile(pcf);
    free(pcf->pszText);
    free(pcf->pchFile);
    pcf->pszText = pcf->pchFile = NULL;
}
