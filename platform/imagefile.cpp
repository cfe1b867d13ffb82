/*
** Files inside disk images as the platform serves them (os2.h, disk
** images and whole files): the disks given and those drive entries lead
** to, kept open for the process; the image backend's calls (image/imgfs.h)
** behind the whole-file methods; its reporting and its warnings.
*/
#include "imagefile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "imgfs.h"
#include "textrules.h"

#define IMAGE_MAX_OPEN 8 /* files open at once */

/*
** Disk images: the disks given for the OS/2 names (PlatformAddImage), and
** those that drive entries of OS2_DRIVES lead to, each kept open for the
** process so that several entries naming one image share its appliance.
*/
static IMAGEDISK aDiskGiven[IMAGE_MAX_DISKS];
static ULONG cDiskGiven;
static IMAGEDISK aDiskEntry[IMAGE_MAX_DISKS];
static ULONG cDiskEntry;

/* Opens the image file pr found (O_PATH) for reading, as that very inode. */
static APIRET OpenImageFile(int fdPath, const char *pszHost, PCSZ pszFormat, IMAGEDISK *pd)
{
    char szProc[64];

    snprintf(szProc, sizeof szProc, "/proc/self/fd/%d", fdPath);
    pd->fd = SYS("open", open(szProc, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), -1);
    if (pd->fd < 0)
        return PlatFail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION
                                             : PlatFromErrno(errno, ERROR_OPEN_FAILED),
                        errno == EWOULDBLOCK ? "in use: another program holds a lease on it"
                                             : NULL);
    snprintf(pd->szHost, sizeof pd->szHost, "%s", pszHost);
    snprintf(pd->szFormat, sizeof pd->szFormat, "%s", pszFormat != NULL ? pszFormat : "");
    return NO_ERROR;
}

APIRET PlatformAddImage(PCSZ pszImage, PCSZ pszFormat)
{
    RESOLVED res;
    APIRET rc;

    PlatSetFailureHost(pszImage, strlen(pszImage));
    if (!ImageBuiltIn())
        return PlatFail(ERROR_NOT_SUPPORTED, "built without disk image support");
    if (cDiskGiven == IMAGE_MAX_DISKS)
        return PlatFail(ERROR_TOO_MANY_OPEN_FILES, "too many disk images");
    if (pszFormat != NULL && !ImageFormatKnown(pszFormat))
        return PlatFail(ERROR_INVALID_PARAMETER, "no such image format");
    rc = PlatResolveName(pszImage, 0, &res);
    if (rc != NO_ERROR)
        return rc;
    rc = OpenImageFile(res.fdPath, res.szHost, pszFormat, &aDiskGiven[cDiskGiven]);
    PlatCloseResolved(&res);
    if (rc == NO_ERROR)
        cDiskGiven++;
    return rc;
}

static char szImageIdent[32] = "csys";
static bool fImageWarningsToLog;

/* A step of a commit inside an image, told to the fault hook as a call is (its answer unused). */
static void ImageStep(PCSZ pszStep)
{
    if (pfnPlatformFault != NULL)
        pfnPlatformFault(pszStep);
}

VOID PlatformSetImageReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose)
{
    pfnImageStep = ImageStep;
    snprintf(szImageIdent, sizeof szImageIdent, "%s", pszIdent);
    ImageSetReporting(pszIdent, fProgress, fVerbose);
}

VOID PlatformSetImageTimeLimit(ULONG cSeconds)
{
    ImageSetTimeLimit(cSeconds);
}

VOID PlatformSetImageWarnings(BOOL fToLog)
{
    fImageWarningsToLog = fToLog != FALSE;
}

/* A warning of the image backend: the edit is made, something after it was not. */
static void ImageWarning(PCSZ pszLine)
{
    char szShown[4 * IMAGE_CCH_REASON] = "";

    if (fImageWarningsToLog) {
        PlatformLog(szImageIdent, pszLine);
        return;
    }
    EscapeBytes(szShown, sizeof szShown, pszLine, strlen(pszLine));
    fprintf(stderr, "%s: warning: %s\n", szImageIdent, szShown);
    fflush(stderr);
}

APIRET PlatformEndImages(VOID)
{
    char szWhy[IMAGE_CCH_REASON];
    APIRET rc = ImageEndAll(szWhy, sizeof szWhy);

    return rc != NO_ERROR ? PlatFail(rc, szWhy) : NO_ERROR;
}

APIRET PlatformListImageDrives(PLATFORMDRIVE *aDrive, ULONG cMax, PULONG pcDrives)
{
    static IMAGEDRIVE aFound[IMAGE_MAX_PARTS];
    char szWhy[IMAGE_CCH_REASON];
    ULONG iMachine, cFound = 0;
    APIRET rc;

    *pcDrives = 0;
    PlatSetFailureHost(cDiskGiven > 0 ? aDiskGiven[0].szHost : "",
                       cDiskGiven > 0 ? strlen(aDiskGiven[0].szHost) : 0);
    if (cDiskGiven == 0)
        return PlatFail(ERROR_INVALID_PARAMETER, "no disk image given");
    rc = ImageMachine(aDiskGiven, cDiskGiven, FALSE, &iMachine, szWhy, sizeof szWhy);
    if (rc == NO_ERROR)
        rc = ImageListDrives(iMachine, aFound, IMAGE_MAX_PARTS, &cFound, szWhy, sizeof szWhy);
    if (rc != NO_ERROR)
        return PlatFail(rc, szWhy);
    for (ULONG i = 0; i < cFound && i < cMax; i++) {
        PLATFORMDRIVE *pd = &aDrive[i];
        const IMAGEDRIVE *pf = &aFound[i];
        memset(pd, 0, sizeof *pd);
        pd->chLetter = pf->part.chLetter;
        pd->fFromDlat = pf->part.fFromDlat;
        pd->ulDisk = pf->part.iDisk + 1;
        pd->ulPartition = pf->part.ulNumber;
        pd->bType = pf->part.bType;
        pd->fLogical = pf->part.fLogical;
        pd->cbSize = pf->part.cb;
        snprintf(pd->szVolume, sizeof pd->szVolume, "%s", pf->part.szVolume);
        snprintf(pd->szFs, sizeof pd->szFs, "%s", pf->szFs);
        snprintf(pd->szLabel, sizeof pd->szLabel, "%s", pf->szLabel);
        pd->fConfigSys = pf->fConfigSys;
        (*pcDrives)++;
    }
    return NO_ERROR;
}

/*
** The disk an image drive entry leads to (pr from PlatResolveName, RESOLVED_IMAGE):
** kept open for the process, one per image file whatever entries name it.
*/
static APIRET EntryDisk(RESOLVED *pr, const IMAGEDISK **ppDisk)
{
    struct stat st;
    APIRET rc;

    PlatSetFailureHost(pr->szHost, strlen(pr->szHost));
    if (!ImageBuiltIn())
        return PlatFail(ERROR_NOT_SUPPORTED, "built without disk image support");
    if (SYS("fstat", fstat(pr->fdPath, &st), -1) != 0)
        return PlatFail(PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
    for (ULONG i = 0; i < cDiskEntry; i++) {
        struct stat stKept;
        if (fstat(aDiskEntry[i].fd, &stKept) == 0 && SameFile(&st, &stKept)) {
            *ppDisk = &aDiskEntry[i];
            return NO_ERROR;
        }
    }
    if (cDiskEntry == IMAGE_MAX_DISKS)
        return PlatFail(ERROR_TOO_MANY_OPEN_FILES, "too many disk images");
    rc = OpenImageFile(pr->fdPath, pr->szHost, NULL, &aDiskEntry[cDiskEntry]);
    if (rc != NO_ERROR)
        return rc;
    *ppDisk = &aDiskEntry[cDiskEntry++];
    return NO_ERROR;
}

static bool IsOs2Name(PCSZ psz)
{
    return ((psz[0] >= 'a' && psz[0] <= 'z') || (psz[0] >= 'A' && psz[0] <= 'Z')) && psz[1] == ':';
}

/*
** pszText, which may begin with the name the image layer gives the disk
** (pszDisk: the first entry that led to the image, for every drive of it),
** with pszEntry, the drive's own entry, there instead, into psz (cb bytes);
** as it is where pszEntry is NULL or pszText begins otherwise.
*/
static void OwnEntryNamed(char *psz, size_t cb, PCSZ pszText, PCSZ pszDisk, PCSZ pszEntry)
{
    size_t cchDisk = strlen(pszDisk);
    if (pszEntry != NULL && strncmp(pszText, pszDisk, cchDisk) == 0)
        snprintf(psz, cb, "%s%s", pszEntry, pszText + cchDisk);
    else
        snprintf(psz, cb, "%s", pszText);
}

/* A file inside a disk image, open as a whole file (PlatformOpenFile). */
typedef struct _IMAGEOPEN {
    bool fInUse;
    bool fCommitted;           /* committed, or tried: no longer open for writing */
    bool fGiven;               /* img.pchRead was given as pchBytes (the caller may take it) */
    IMAGEFILE img;             /* its bytes as read are img.pchRead, the caller's pchBytes */
    const char *pszDisk;       /* the image layer's name of the disk (its first entry) */
    char szEntry[PATH_MAX];    /* the drive's own entry, "" for the disks given */
    char szName[NAME_MAX + 1]; /* the file's name in its directory, for its backup's */
} IMAGEOPEN;

static IMAGEOPEN aImageOpen[IMAGE_MAX_OPEN];

static APIRET ImageFileCommit(PLATFORMFILE *pf, const CHAR *pchHead, ULONG cbHead,
                              const CHAR *pchTail, ULONG cbTail, PCSZ pszSuffix, BOOL *pfReplaced);
static VOID ImageFileClose(PLATFORMFILE *pf);

static const PLATFORMFILEMETHODS imageFileMethods = {ImageFileCommit, ImageFileClose};

/*
** Opens the file pszName names inside a disk image into pf; pszEntry, the
** drive entry that led to the image (NULL for the disks given), names the
** drive in messages.
*/
static APIRET OpenImageFileWhole(PLATFORMFILE *pf, PCSZ pszName, bool fWrite, ULONG cbMax,
                                 const IMAGEDISK *aDisk, ULONG cDisks, PCSZ pszEntry)
{
    static char szHost[sizeof((IMAGEFILE *)0)->szHost + PATH_MAX];
    char szWhy[IMAGE_CCH_REASON];
    IMAGEOPEN *po = NULL;
    ULONG iMachine;
    APIRET rc;

    for (int i = 0; i < IMAGE_MAX_OPEN && po == NULL; i++)
        if (!aImageOpen[i].fInUse)
            po = &aImageOpen[i];
    if (po == NULL)
        return PlatFail(ERROR_TOO_MANY_OPEN_FILES, "too many open files");
    memset(&po->img, 0, sizeof po->img);
    OwnEntryNamed(szHost, sizeof szHost, aDisk[0].szHost, aDisk[0].szHost, pszEntry);
    PlatSetFailureHost(szHost, strlen(szHost));
    rc = ImageMachine(aDisk, cDisks, fWrite ? TRUE : FALSE, &iMachine, szWhy, sizeof szWhy);
    if (rc == NO_ERROR)
        rc = ImageOpenFile(iMachine, pszName[0], pszName + 2, fWrite ? TRUE : FALSE, &po->img,
                           szWhy, sizeof szWhy);
    if (po->img.szHost[0] != '\0')
        OwnEntryNamed(szHost, sizeof szHost, po->img.szHost, aDisk[0].szHost, pszEntry);
    if (rc != NO_ERROR) {
        if (po->img.szHost[0] != '\0')
            PlatSetFailureHost(szHost, strlen(szHost));
        ImageCloseFile(&po->img);
        return PlatFail(rc, szWhy);
    }
    po->fInUse = true;
    po->fCommitted = false;
    po->pszDisk = aDisk[0].szHost;
    snprintf(po->szEntry, sizeof po->szEntry, "%s", pszEntry != NULL ? pszEntry : "");
    snprintf(po->szName, sizeof po->szName, "%s", strrchr(po->img.szGuest, '/') + 1);
    size_t cchHost = strnlen(szHost, sizeof pf->szHost - 1);
    memcpy(pf->szHost, szHost, cchHost); /* cut to fit: for messages */
    pf->szHost[cchHost] = '\0';
    pf->cbBytes = po->img.cbRead;
    po->fGiven = po->img.cbRead <= cbMax;
    pf->pchBytes = po->fGiven ? po->img.pchRead : NULL;
    pf->hf = 0;
    pf->pvBackend = po;
    pf->pMethods = &imageFileMethods;
    return NO_ERROR;
}

static APIRET ImageFileCommit(PLATFORMFILE *pf, const CHAR *pchHead, ULONG cbHead,
                              const CHAR *pchTail, ULONG cbTail, PCSZ pszSuffix, BOOL *pfReplaced)
{
    IMAGEOPEN *po = (IMAGEOPEN *)pf->pvBackend;
    char szWhy[IMAGE_CCH_REASON] = "";
    char szBackup[NAME_MAX + 1];
    char *pchJoined = NULL;
    const CHAR *pchNew = pchHead;
    BOOL fReplaced = FALSE;
    APIRET rc;

    *pfReplaced = FALSE;
    PlatSetFailureHost(pf->szHost, strlen(pf->szHost));
    if (!po->img.fWrite || po->fCommitted)
        return PlatFail(ERROR_ACCESS_DENIED, "not opened for writing");
    po->fCommitted = true;
    if (pszSuffix != NULL) { /* as PlatformSetBackup takes it */
        if (pszSuffix[0] == '\0' || strchr(pszSuffix, '/') != NULL)
            return PlatFail(ERROR_INVALID_PARAMETER,
                            "a backup suffix is not empty and holds no '/'");
        if (strlen(po->szName) + strlen(pszSuffix) > NAME_MAX ||
            snprintf(szBackup, sizeof szBackup, "%s%s", po->szName, pszSuffix) >=
                (int)sizeof szBackup)
            return PlatFail(ERROR_FILENAME_EXCED_RANGE, "the backup's name would be too long");
    }
    if (cbTail > IMAGE_MAX_FILE || cbHead > IMAGE_MAX_FILE - cbTail)
        return PlatFail(ERROR_DISK_FULL, "File too large");
    if (cbHead + cbTail == po->img.cbRead && memcmp(pchHead, po->img.pchRead, cbHead) == 0 &&
        memcmp(pchTail, po->img.pchRead + cbHead, cbTail) == 0)
        return NO_ERROR; /* the same bytes: nothing to commit */
    if (cbTail != 0) {   /* the image backend takes the content in one block */
        pchJoined = (char *)malloc(cbHead + cbTail);
        if (pchJoined == NULL)
            return PlatFail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
        memcpy(pchJoined, pchHead, cbHead);
        memcpy(pchJoined + cbHead, pchTail, cbTail);
        pchNew = pchJoined;
    }
    PlatClearWarnings();
    rc = ImageCommitFile(&po->img, pchNew, cbHead + cbTail, pszSuffix, &fReplaced, szWhy,
                         sizeof szWhy);
    free(pchJoined);
    /* the image layer's reason names the disk's first entry: this drive's own instead */
    static char szOwn[sizeof szWhy + PATH_MAX];
    OwnEntryNamed(szOwn, sizeof szOwn, szWhy, po->pszDisk,
                  po->szEntry[0] != '\0' ? po->szEntry : NULL);
    if (rc != NO_ERROR)
        PlatFail(rc, szOwn);
    char szWarn[PLAT_CCH_WARNING];
    while (PlatTakeWarning(szWarn, sizeof szWarn)) { /* the commit's, told as they were */
        OwnEntryNamed(szOwn, sizeof szOwn, szWarn, po->pszDisk,
                      po->szEntry[0] != '\0' ? po->szEntry : NULL);
        ImageWarning(szOwn);
    }
    *pfReplaced = fReplaced;
    return rc;
}

static VOID ImageFileClose(PLATFORMFILE *pf)
{
    IMAGEOPEN *po = (IMAGEOPEN *)pf->pvBackend;

    po->img.fReadTaken = po->fGiven && pf->pchBytes == NULL ? TRUE : FALSE;
    ImageCloseFile(&po->img); /* frees the bytes, unless the caller took them */
    po->fInUse = false;
    memset(pf, 0, sizeof *pf);
}

bool PlatImageNamed(PCSZ pszName)
{
    return cDiskGiven > 0 && IsOs2Name(pszName);
}

APIRET PlatOpenImageFile(PLATFORMFILE *pf, PCSZ pszName, bool fWrite, ULONG cbMax, RESOLVED *pr)
{
    static char szEntry[sizeof pr->szHost];
    const IMAGEDISK *pDisk = NULL;
    APIRET rc;

    if (pr == NULL)
        return OpenImageFileWhole(pf, pszName, fWrite, cbMax, aDiskGiven, cDiskGiven, NULL);
    rc = EntryDisk(pr, &pDisk);
    close(pr->fdPath);
    pr->fdPath = -1;
    snprintf(szEntry, sizeof szEntry, "%s", pr->szHost);
    if (rc == NO_ERROR)
        rc = OpenImageFileWhole(pf, pszName, fWrite, cbMax, pDisk, 1, szEntry);
    return rc;
}
