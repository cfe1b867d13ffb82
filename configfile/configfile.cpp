/*
** CONFIG.SYS reader and writer: the whole file read by the platform
** (os2.h, whole files), its text copied into one heap block with room for
** the engine, and the text committed through the same open file.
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
    if (pcf->file.pMethods != NULL)
        pcf->file.pMethods->pfnClose(&pcf->file);
    pcf->hf = 0;
}

/*
** Takes the cb bytes at pcf->pszText as the file's: refused when its text
** (up to the first 0x1A) holds a NUL; else kept as the file's bytes (the
** block the platform read them into, taken from it, else a copy of our
** own), the text ended after the marker, the bytes after it kept aside.
** NO_ERROR or a code.
*/
static APIRET TakeRead(CONFIGFILE *pcf, ULONG cb)
{
    PCHAR pchMark = (PCHAR)memchr(pcf->pszText, TEXT_EOF_MARK, cb);
    ULONG cbText = pchMark != NULL ? (ULONG)(pchMark + 1 - pcf->pszText) : cb;

    if (memchr(pcf->pszText, '\0', cbText) != NULL)
        return OwnFailure(pcf, "holds a NUL byte: its text would end there");
    if (pcf->file.pchBytes != NULL) {
        pcf->pchFile = pcf->file.pchBytes; /* ours from now on, to free once the file is closed */
        pcf->file.pchBytes = NULL;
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

/* The file's cb bytes, as the platform read them, into a new block with room for the engine. */
static APIRET CopyRead(CONFIGFILE *pcf, ULONG cb)
{
    pcf->cbRoom = cb + 4 + CONFIG_HEADROOM; /* a marker and CR LF the repair may add, the NUL */
    pcf->pszText = (PSZ)malloc(pcf->cbRoom);
    if (pcf->pszText == NULL)
        return OwnFailure(pcf, "out of memory", ERROR_NOT_ENOUGH_MEMORY);
    memcpy(pcf->pszText, pcf->file.pchBytes, cb); /* the engine edits this copy in place */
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
    ULONG fsMode;
    APIRET rc;

    memset(pcf, 0, sizeof *pcf);
    SetHost(pcf, pszFileName);
    fsMode = (flRead & CONFIG_FOR_WRITE) != 0 ? CONFIG_OPEN_MODE : CONFIG_READ_MODE;
    if ((flRead & CONFIG_FOLLOW_LINKS) != 0)
        fsMode |= PLATFORM_OPEN_FOLLOW_LINKS;
    rc = PlatformOpenFile(pszFileName, fsMode, CONFIG_MAX_FILE, &pcf->file);
    if (rc != NO_ERROR)
        return Failed(pcf, rc);
    pcf->hf = pcf->file.hf;
    SetHost(pcf, pcf->file.szHost);

    if (pcf->file.pchBytes == NULL) /* not read: larger than CONFIG_MAX_FILE */
        rc = OwnFailure(pcf, "larger than 4 MiB: no CONFIG.SYS is that large");
    else
        rc = CopyRead(pcf, pcf->file.cbBytes);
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

APIRET WriteBufferToFile(CONFIGFILE *pcf)
{
    ULONG cbText = (ULONG)strlen(pcf->pszText);
    BOOL fReplaced = FALSE;
    APIRET rc = NO_ERROR;

    if (pcf->file.pMethods == NULL)
        return OwnFailure(pcf, "not open for writing", ERROR_INVALID_HANDLE);
    pcf->fBackupReplaced = FALSE;
    if (BufferChanged(pcf)) {
        /* the text, then the bytes after it as they were read: the new content */
        rc = pcf->file.pMethods->pfnCommit(&pcf->file, pcf->pszText, cbText,
                                           pcf->pchFile + pcf->cbFile - pcf->cbTail, pcf->cbTail,
                                           pcf->pszBackupSuffix, &fReplaced);
        if (rc != NO_ERROR)
            Failed(pcf, rc);
        pcf->fBackupReplaced = fReplaced;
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
