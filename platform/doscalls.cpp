/*
** Control-program file and environment calls on POSIX: handles on files
** found beneath a drive, locks for the sharing modes, writes kept in a new
** file until DosClose commits them, and the record of the last failure.
*/
#include "os2.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "imagefile.h"
#include "posix.h"
#include "textrules.h"

VOID PlatformLastFailure(PCSZ *ppszHost, PCSZ *ppszReason)
{
    PlatLastFailure(ppszHost, ppszReason);
}

/* Whether a system log listens at /dev/log, as syslog(3) would reach it. */
static bool SystemLogReachable(void)
{
    static const int aType[] = {SOCK_DGRAM, SOCK_STREAM};
    struct sockaddr_un sa;
    bool fReached = false;

    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", _PATH_LOG);
    for (int type : aType) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        fReached = fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0;
        if (fd >= 0)
            close(fd);
        if (fReached)
            break;
    }
    return fReached;
}

VOID PlatformLog(PCSZ pszIdent, PCSZ pszLine)
{
    static char szShown[16 * 1024]; /* the line, each byte up to 4 */

    szShown[0] = '\0';
    EscapeBytes(szShown, sizeof szShown, pszLine, strlen(pszLine));
    if (!SystemLogReachable()) { /* not lost: a line on stderr */
        fprintf(stderr, "%s: %s\n", pszIdent, szShown);
        fflush(stderr);
        return;
    }
    openlog(pszIdent, LOG_PID, LOG_USER);
    syslog(LOG_WARNING, "%s", szShown);
    closelog();
}

#define MAX_HANDLES 8

typedef struct _FILESLOT {
    bool fInUse;
    RESOLVED res;       /* where the file is; res.fdPath is closed once opened */
    int fd;             /* the file, open for reading and locked */
    struct stat stOpen; /* the file as it was opened */
    bool fWrite;        /* write access */
    ULONG ulPos;
    int fdNew; /* the new file the writes go to, -1 before the first */
    bool fNamedNew;
    char szNewName[NAME_MAX + 1];
    bool fFailed;                /* a write failed: the replacement must not happen */
    char szBackup[NAME_MAX + 1]; /* the old file's name after the commit, "" for none */
    char *pbRead;                /* the old file's bytes as read, from its start, */
    ULONG cbRead;                /* so many: compared at the commit's last look */
    bool fReadShared;            /* pbRead is the caller's (PlatformShareRead, PlatformOpenFile) */
} FILESLOT;

static FILESLOT aSlot[MAX_HANDLES];
static bool fBackupReplaced; /* by the last commit */

static FILESLOT *SlotOf(HFILE hf)
{
    if (hf == 0 || hf > MAX_HANDLES || !aSlot[hf - 1].fInUse)
        return NULL;
    return &aSlot[hf - 1];
}

/* The descriptor reads and sizes see: the new file once there is one. */
static int Current(const FILESLOT *pSlot)
{
    return pSlot->fdNew >= 0 ? pSlot->fdNew : pSlot->fd;
}

APIRET DosScanEnv(PCSZ pszName, PCSZ *ppszValue)
{
    const char *pszValue = getenv(pszName);

    if (pszValue == NULL)
        return ERROR_ENVVAR_NOT_FOUND;
    *ppszValue = pszValue;
    return NO_ERROR;
}

APIRET DosError(ULONG ulError)
{
    return (ulError == FERR_DISABLEHARDERR || ulError == FERR_ENABLEHARDERR)
               ? NO_ERROR
               : ERROR_INVALID_PARAMETER;
}

static bool IsReadOnly(const struct stat *pst)
{
    return (pst->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

/*
** The waits of DosOpen: until a deadline (budget.h), PlatformSetLockWait's
** time after the open began, or after PlatformShareWaits(TRUE) for all the
** opens until PlatformShareWaits(FALSE).
*/
static bool fWaitsShared;

VOID PlatformSetLockWait(ULONG msWait)
{
    PlatSetBudget(msWait);
}

VOID PlatformShareWaits(BOOL fShare)
{
    fWaitsShared = fShare != FALSE;
    if (fWaitsShared)
        PlatStartBudget();
    PlatKeepListings(fWaitsShared); /* one drive's directories are listed once for all its opens */
}

BOOL PlatformBudgetLeft(VOID)
{
    return PlatBudgetLeft() ? TRUE : FALSE;
}

VOID PlatformQueryWaits(PULONG pcWaits, PULONG pmsWaited)
{
    PlatQueryWaits(pcWaits, pmsWaited);
}

/*
** Opens the file pr found for reading, as the very inode that was found.
** O_NONBLOCK: an open that meets another program's lease fails at once
** (EWOULDBLOCK) instead of waiting for the lease to be broken.
*/
static int OpenFound(RESOLVED *pr)
{
    char szProc[64];
    int fd;

    snprintf(szProc, sizeof szProc, "/proc/self/fd/%d", pr->fdPath);
    fd = SYS("open", open(szProc, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), -1);
    if (fd < 0 && errno == ENOENT) /* no /proc: by name, and compared below */
        fd = SYS("open",
                 openat(pr->fdDir, pr->szName,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                 -1);
    return fd;
}

/*
** Takes the lock of a sharing mode, waiting until the deadline at most.  A
** file system without locks (FsCannot: NFS without its lock service, some
** FUSE file systems) is opened unlocked:
** the checks of the commit guard its writes all the same.
*/
static APIRET Lock(int fd, ULONG fsOpenMode)
{
    ULONG fsShare = fsOpenMode & 0x0070;
    int op = fsShare == OPEN_SHARE_DENYREADWRITE ? LOCK_EX : LOCK_SH;
    long msStep = 1;

    if (fsShare == OPEN_SHARE_DENYNONE || fsShare == 0)
        return NO_ERROR;
    while (SYS("flock", flock(fd, op | LOCK_NB), -1) != 0) {
        if (TryAgain(errno))
            continue;
        if (!Busy(errno))
            return FsCannot(errno) ? NO_ERROR : PlatFail(ERROR_SHARING_VIOLATION, NULL);
        if (!PlatWaitABit(&msStep))
            return PlatFail(ERROR_SHARING_VIOLATION, "locked by another program");
    }
    return NO_ERROR;
}

static const char szInUse[] = "in use: another program holds it open for writing";

/* Why a file opened for writing may not be replaced, NO_ERROR if it may. */
static APIRET CheckWritable(int fd, const struct stat *pst)
{
    char szLinks[64]; /* PlatFail copies it */
    unsigned int fl = 0;
    struct statvfs vfs;

    if (IsReadOnly(pst))
        return PlatFail(ERROR_ACCESS_DENIED, "read-only: no write permission bit is set");
    if (pst->st_nlink > 1) {
        snprintf(szLinks, sizeof szLinks, "has %lu names: a replacement would split them",
                 (unsigned long)pst->st_nlink);
        return PlatFail(ERROR_ACCESS_DENIED, szLinks);
    }
    if (SYS("ioctl", ioctl(fd, FS_IOC_GETFLAGS, &fl), -1) == 0 &&
        (fl & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
        return PlatFail(ERROR_ACCESS_DENIED,
                        (fl & FS_IMMUTABLE_FL) != 0 ? "immutable" : "append-only");
    if (SYS("fstatvfs", fstatvfs(fd, &vfs), -1) == 0 && (vfs.f_flag & ST_RDONLY) != 0)
        return PlatFail(ERROR_WRITE_PROTECT, "Read-only file system");
    return NO_ERROR;
}

/*
** Resolves, opens and locks the file; retried when the name stops leading
** to the file between the look and the lock (another editor replaced it)
** and while the file is in use, until the deadline: the first three
** replacements at once, later ones after a short wait each.
*/
static APIRET OpenSlot(FILESLOT *pSlot, PCSZ pszFileName, ULONG fsOpenMode)
{
    static const char szReplaced[] = "replaced by another program while it was opened";
    ULONG flResolve = ((fsOpenMode & PLATFORM_OPEN_FOLLOW_LINKS) != 0 ? RESOLVE_FOLLOW_LINKS : 0) |
                      (pSlot->fWrite ? RESOLVE_FOR_WRITE : 0);
    long msStep = 1, msReplacedStep = 1;
    APIRET rc = NO_ERROR;

    for (int cReplaced = 0;;) {
        bool fReplaced = false, fInUse = false;

        rc = PlatResolveName(pszFileName, flResolve | RESOLVE_IMAGES, &pSlot->res);
        if (rc != NO_ERROR || pSlot->res.fImage) /* an image: the caller's */
            return rc;
        pSlot->fd = OpenFound(&pSlot->res);
        if (pSlot->fd < 0) {
            fInUse = Busy(errno); /* another program's lease */
            rc =
                PlatFail(fInUse ? ERROR_SHARING_VIOLATION : PlatFromErrno(errno, ERROR_OPEN_FAILED),
                         fInUse ? "in use: another program holds a lease on it" : NULL);
            PlatCloseResolved(&pSlot->res);
            if (fInUse && PlatWaitABit(&msStep))
                continue;
            return rc;
        }
        close(pSlot->res.fdPath);
        pSlot->res.fdPath = -1;
        if (SYS("fstat", fstat(pSlot->fd, &pSlot->stOpen), -1) != 0)
            rc = PlatFail(PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
        else if (!S_ISREG(pSlot->stOpen.st_mode) || !SameFile(&pSlot->stOpen, &pSlot->res.st))
            fReplaced = true;
        else
            rc = Lock(pSlot->fd, fsOpenMode);
        /* the lock may have been waited for: the name must still lead here */
        if (rc == NO_ERROR && !fReplaced)
            fReplaced = !EntryIs(pSlot->res.fdDir, pSlot->res.szName, &pSlot->stOpen);
        if (fReplaced)
            rc = PlatFail(ERROR_SHARING_VIOLATION, szReplaced);
        if (rc == NO_ERROR && SYS("fstat", fstat(pSlot->fd, &pSlot->stOpen), -1) != 0)
            rc = PlatFail(PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
        if (rc == NO_ERROR && pSlot->fWrite)
            rc = CheckWritable(pSlot->fd, &pSlot->stOpen);
        if (rc == NO_ERROR && pSlot->fWrite && PlatOpenForWriting(pSlot->fd)) {
            fInUse = true;
            rc = PlatFail(ERROR_SHARING_VIOLATION, szInUse);
        }
        if (rc == NO_ERROR)
            return NO_ERROR;
        close(pSlot->fd);
        PlatCloseResolved(&pSlot->res);
        if (fInUse && PlatWaitABit(&msStep))
            continue;
        if (!fReplaced || !PlatBudgetLeft())
            return rc;
        if (++cReplaced > 3 && !PlatWaitABit(&msReplacedStep))
            return rc;
    }
}

/* What DosOpen answers for a file inside a disk image. */
static const char szWholeOnly[] =
    "a file inside a disk image is read and written whole (PlatformOpenFile)";

/*
** Takes a free slot for fsOpenMode and opens pszFileName into it (OpenSlot),
** the wait started unless it is shared; a disk image the name led to is
** left to the caller (pSlot->res.fImage, the slot still free).
*/
static APIRET OpenHostSlot(PCSZ pszFileName, ULONG fsOpenMode, FILESLOT **ppSlot)
{
    FILESLOT *pSlot = NULL;

    for (int i = 0; i < MAX_HANDLES && pSlot == NULL; i++)
        if (!aSlot[i].fInUse)
            pSlot = &aSlot[i];
    *ppSlot = pSlot;
    if (pSlot == NULL)
        return PlatFail(ERROR_TOO_MANY_OPEN_FILES, "too many open files");
    pSlot->fWrite = (fsOpenMode & 0x0007) != OPEN_ACCESS_READONLY;
    pSlot->ulPos = 0;
    pSlot->fdNew = -1;
    pSlot->fNamedNew = false;
    pSlot->fFailed = false;
    pSlot->szBackup[0] = '\0';
    pSlot->pbRead = NULL;
    pSlot->cbRead = 0;
    pSlot->fReadShared = false;
    if (!fWaitsShared)
        PlatStartBudget();
    return OpenSlot(pSlot, pszFileName, fsOpenMode);
}

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2)
{
    FILESLOT *pSlot = NULL;
    APIRET rc;

    (void)cbFile;
    (void)ulAttribute;
    PlatSetFailureHost("", 0);
    if (pszFileName == NULL || phf == NULL || pulAction == NULL || peaop2 != NULL)
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    if (fsOpenFlags != (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW))
        return PlatFail(ERROR_INVALID_PARAMETER, "only existing files are opened");
    if (PlatImageNamed(pszFileName)) /* -a: the disks given */
        return PlatFail(ERROR_NOT_SUPPORTED, szWholeOnly);
    rc = OpenHostSlot(pszFileName, fsOpenMode, &pSlot);
    if (rc == NO_ERROR && pSlot->res.fImage) {
        close(pSlot->res.fdPath);
        pSlot->res.fdPath = -1;
        return PlatFail(ERROR_NOT_SUPPORTED, szWholeOnly);
    }
    if (rc != NO_ERROR)
        return rc;
    pSlot->fInUse = true;
    *pulAction = FILE_EXISTED;
    *phf = (HFILE)(pSlot - aSlot) + 1;
    return NO_ERROR;
}

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf)
{
    FILESLOT *pSlot = SlotOf(hf);
    FILESTATUS *pfs = (FILESTATUS *)pInfo;
    struct stat st;

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    if (ulInfoLevel != FIL_STANDARD)
        return PlatFail(ERROR_INVALID_LEVEL, "invalid level");
    if (pInfo == NULL || cbInfoBuf < sizeof(FILESTATUS))
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    if (SYS("fstat", fstat(Current(pSlot), &st), -1) != 0)
        return PlatFail(PlatFromErrno(errno, ERROR_ACCESS_DENIED), NULL);
    if (st.st_size < 0 || (unsigned long long)st.st_size > 0xFFFFFFFFull)
        return PlatFail(ERROR_INVALID_PARAMETER, "File too large");
    memset(pfs, 0, sizeof *pfs);
    pfs->cbFile = (ULONG)st.st_size;
    pfs->cbFileAlloc =
        (ULONG)((unsigned long long)st.st_blocks * 512u > 0xFFFFFFFFull ? 0xFFFFFFFFu
                                                                        : st.st_blocks * 512u);
    pfs->attrFile = IsReadOnly(&st) ? 0x0001 : 0x0000;
    return NO_ERROR;
}

/*
** Keeps a copy of the old file's bytes read through a handle with write
** access, as far as they run on from its start, for the commit's last look.
*/
static APIRET KeepRead(FILESLOT *pSlot, const char *pb, ULONG cb)
{
    ULONG cbFile = (ULONG)pSlot->stOpen.st_size;

    if (!pSlot->fWrite || pSlot->fdNew >= 0 ||
        (unsigned long long)pSlot->stOpen.st_size > PLATFORM_CB_COMPARED ||
        pSlot->ulPos > pSlot->cbRead || pSlot->ulPos + cb <= pSlot->cbRead)
        return NO_ERROR;
    if (pSlot->pbRead == NULL && (pSlot->pbRead = (char *)malloc(cbFile != 0 ? cbFile : 1)) == NULL)
        return PlatFail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    ULONG cbNew = (pSlot->ulPos + cb < cbFile ? pSlot->ulPos + cb : cbFile) - pSlot->cbRead;
    memcpy(pSlot->pbRead + pSlot->cbRead, pb + (pSlot->cbRead - pSlot->ulPos), cbNew);
    pSlot->cbRead += cbNew;
    return NO_ERROR;
}

APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    FILESLOT *pSlot = SlotOf(hf);
    ULONG cbDone = 0;
    APIRET rc;

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    if (pcbActual == NULL || (pBuffer == NULL && cbRead != 0))
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    if (cbRead > 0xFFFFFFFFu - pSlot->ulPos) /* the position stays in 32 bits: up to 4 GiB */
        cbRead = 0xFFFFFFFFu - pSlot->ulPos;
    while (cbDone < cbRead) {
        ssize_t cb = SYS("read",
                         pread(Current(pSlot), (char *)pBuffer + cbDone, cbRead - cbDone,
                               (off_t)pSlot->ulPos + cbDone),
                         -1);
        if (cb < 0 && TryAgain(errno))
            continue;
        if (cb < 0) {
            *pcbActual = cbDone;
            pSlot->ulPos += cbDone;
            return PlatFail(PlatFromErrno(errno, ERROR_READ_FAULT), NULL);
        }
        if (cb == 0)
            break;
        cbDone += (ULONG)cb;
    }
    *pcbActual = cbDone;
    rc = KeepRead(pSlot, (const char *)pBuffer, cbDone);
    pSlot->ulPos += cbDone;
    return rc;
}

/* While the new file grows, a file-size limit must fail the write (EFBIG)
   instead of ending the process: SIGXFSZ is ignored, then restored. */
typedef struct _SIZESIGNAL {
    struct sigaction saOld;
    bool fSaved;
} SIZESIGNAL;

static void HoldSizeSignal(SIZESIGNAL *ps)
{
    ps->fSaved = IgnoreSignal(SIGXFSZ, &ps->saOld);
}

static void RestoreSizeSignal(SIZESIGNAL *ps)
{
    if (ps->fSaved)
        RestoreSignal(SIGXFSZ, &ps->saOld);
}

/* Writes cb bytes at off of fd in full; -1 with errno set on failure. */
static int WriteAt(int fd, const char *pb, size_t cb, off_t off)
{
    while (cb > 0) {
        ssize_t cbDone = SYS("write", pwrite(fd, pb, cb, off), -1);
        if (cbDone < 0 && TryAgain(errno))
            continue;
        if (cbDone <= 0) {
            if (cbDone == 0)
                errno = EIO;
            return -1;
        }
        pb += cbDone;
        cb -= (size_t)cbDone;
        off += cbDone;
    }
    return 0;
}

/* The new file, made at the first change: empty when fEmpty, else a copy. */
static APIRET StartNewFile(FILESLOT *pSlot, bool fEmpty)
{
    char ab[8192];
    off_t off = 0;

    if (pSlot->fdNew >= 0)
        return NO_ERROR;
    PlatRemoveLeftovers(&pSlot->res); /* of an earlier run, killed in its replacement */
    pSlot->fdNew = PlatOpenNewFile(&pSlot->res, &pSlot->fNamedNew, pSlot->szNewName);
    if (pSlot->fdNew < 0)
        return PlatDirectoryFailed(&pSlot->res, ERROR_WRITE_FAULT);
    while (!fEmpty) {
        ssize_t cb = SYS("read", pread(pSlot->fd, ab, sizeof ab, off), -1);
        if (cb < 0 && TryAgain(errno))
            continue;
        if (cb < 0 || (cb > 0 && WriteAt(pSlot->fdNew, ab, (size_t)cb, off) != 0))
            return PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
        if (cb == 0)
            break;
        off += cb;
    }
    return NO_ERROR;
}

static APIRET CanChange(FILESLOT *pSlot)
{
    if (!pSlot->fWrite)
        return PlatFail(ERROR_ACCESS_DENIED, "not opened for writing");
    if (pSlot->fFailed)
        return PlatFail(ERROR_WRITE_FAULT, "an earlier write failed");
    return NO_ERROR;
}

APIRET DosWrite(HFILE hf, const VOID *pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    FILESLOT *pSlot = SlotOf(hf);
    SIZESIGNAL sig;
    APIRET rc;

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    if (pcbActual == NULL || (pBuffer == NULL && cbWrite != 0))
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    *pcbActual = 0;
    if (cbWrite > 0xFFFFFFFFu - pSlot->ulPos) /* the position would wrap */
        return PlatFail(ERROR_DISK_FULL, "File too large");
    rc = CanChange(pSlot);
    if (rc != NO_ERROR)
        return rc;
    HoldSizeSignal(&sig);
    rc = StartNewFile(pSlot, false);
    if (rc == NO_ERROR &&
        WriteAt(pSlot->fdNew, (const char *)pBuffer, cbWrite, (off_t)pSlot->ulPos) != 0)
        rc = PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
    RestoreSizeSignal(&sig);
    if (rc != NO_ERROR) {
        pSlot->fFailed = true;
        return rc;
    }
    *pcbActual = cbWrite;
    pSlot->ulPos += cbWrite;
    return NO_ERROR;
}

APIRET DosSetFileSize(HFILE hf, ULONG cbSize)
{
    FILESLOT *pSlot = SlotOf(hf);
    SIZESIGNAL sig;
    APIRET rc;

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    rc = CanChange(pSlot);
    if (rc != NO_ERROR)
        return rc;
    HoldSizeSignal(&sig);
    rc = StartNewFile(pSlot, cbSize == 0);
    if (rc == NO_ERROR && SYS("ftruncate", ftruncate(pSlot->fdNew, (off_t)cbSize), -1) != 0)
        rc = PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
    RestoreSizeSignal(&sig);
    if (rc != NO_ERROR)
        pSlot->fFailed = true;
    return rc;
}

APIRET DosSetFilePtr(HFILE hf, LONG lOffset, ULONG ulMethod, PULONG pulNewPtr)
{
    FILESLOT *pSlot = SlotOf(hf);
    long long llBase;
    struct stat st;

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    if (pulNewPtr == NULL)
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    switch (ulMethod) {
    case FILE_BEGIN:
        llBase = 0;
        break;
    case FILE_CURRENT:
        llBase = pSlot->ulPos;
        break;
    case FILE_END:
        if (SYS("fstat", fstat(Current(pSlot), &st), -1) != 0)
            return PlatFail(PlatFromErrno(errno, ERROR_ACCESS_DENIED), NULL);
        llBase = st.st_size;
        break;
    default:
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid method");
    }
    if (llBase + lOffset < 0 || llBase + lOffset > 0xFFFFFFFFll)
        return PlatFail(ERROR_INVALID_PARAMETER, "position out of range");
    pSlot->ulPos = (ULONG)(llBase + lOffset);
    *pulNewPtr = pSlot->ulPos;
    return NO_ERROR;
}

APIRET PlatformSetBackup(HFILE hf, PCSZ pszSuffix)
{
    FILESLOT *pSlot = SlotOf(hf);

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    pSlot->szBackup[0] = '\0';
    if (pszSuffix == NULL)
        return NO_ERROR;
    if (pszSuffix[0] == '\0' || strchr(pszSuffix, '/') != NULL)
        return PlatFail(ERROR_INVALID_PARAMETER, "a backup suffix is not empty and holds no '/'");
    size_t cchName = strlen(pSlot->res.szName), cchSuffix = strlen(pszSuffix);
    if (cchName + cchSuffix > NAME_MAX || cchName + cchSuffix >= sizeof pSlot->szBackup)
        return PlatFail(ERROR_FILENAME_EXCED_RANGE, "the backup's name would be too long");
    memcpy(pSlot->szBackup, pSlot->res.szName, cchName);
    memcpy(pSlot->szBackup + cchName, pszSuffix, cchSuffix + 1);
    return NO_ERROR;
}

BOOL PlatformBackupReplaced(VOID)
{
    return fBackupReplaced;
}

APIRET PlatformShareRead(HFILE hf, ULONG cb, const CHAR **ppch)
{
    FILESLOT *pSlot = SlotOf(hf);

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    if (ppch == NULL)
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    *ppch = NULL;
    if (pSlot->fReadShared)
        return PlatFail(ERROR_INVALID_PARAMETER, "the bytes read are shared already");
    if (pSlot->pbRead != NULL && pSlot->cbRead == cb) {
        *ppch = pSlot->pbRead;
        pSlot->fReadShared = true;
    }
    return NO_ERROR;
}

APIRET PlatformQueryHostPath(HFILE hf, PSZ pszHost, ULONG cbHost)
{
    FILESLOT *pSlot = SlotOf(hf);

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    if (pszHost == NULL || cbHost <= strlen(pSlot->res.szHost))
        return PlatFail(ERROR_BUFFER_OVERFLOW, "the buffer is too small");
    strcpy(pszHost, pSlot->res.szHost);
    return NO_ERROR;
}

/* Whether pszHost's entry, its directory's links followed, is pszName of directory fdDir. */
static bool EntryNamed(const char *pszHost, int fdDir, const char *pszName)
{
    char szDir[PATH_MAX];
    const char *pszSlash = strrchr(pszHost, '/');
    const char *pszBase = pszSlash != NULL ? pszSlash + 1 : pszHost;
    struct stat stDir, stHostDir;

    if (strcmp(pszBase, pszName) != 0)
        return false;
    if (pszSlash == NULL)
        snprintf(szDir, sizeof szDir, ".");
    else
        snprintf(szDir, sizeof szDir, "%.*s", pszSlash == pszHost ? 1 : (int)(pszSlash - pszHost),
                 pszHost);
    return fstat(fdDir, &stDir) == 0 && stat(szDir, &stHostDir) == 0 &&
           SameFile(&stDir, &stHostDir);
}

BOOL PlatformLeadsToFile(HFILE hf, PCSZ pszSuffix, PCSZ pszHost)
{
    FILESLOT *pSlot = SlotOf(hf);
    char szBackup[NAME_MAX + 1];
    struct stat st, stHost, stBackup;

    if (pSlot == NULL || pSlot->res.fdDir < 0 || fstat(pSlot->fd, &st) != 0)
        return FALSE;
    bool fBackup = pszSuffix != NULL &&
                   snprintf(szBackup, sizeof szBackup, "%s%s", pSlot->res.szName, pszSuffix) <
                       (int)sizeof szBackup;
    bool fBackupThere =
        fBackup && fstatat(pSlot->res.fdDir, szBackup, &stBackup, AT_SYMLINK_NOFOLLOW) == 0;
    for (int iFollow = 0; iFollow < 2; iFollow++) {
        if ((iFollow == 0 ? lstat(pszHost, &stHost) : stat(pszHost, &stHost)) != 0)
            continue;
        if (SameFile(&stHost, &st) || (fBackupThere && SameFile(&stHost, &stBackup)))
            return TRUE;
    }
    return EntryNamed(pszHost, pSlot->res.fdDir, pSlot->res.szName) ||
           (fBackup && EntryNamed(pszHost, pSlot->res.fdDir, szBackup));
}

/*
** Commits the slot's writes, or drops them after a failed one, and lets the
** file go (DosClose).  fQuiet: the caller has recorded a failure of its
** own, which stays the one recorded (nothing is committed then).
*/
static APIRET CloseSlot(FILESLOT *pSlot, bool fQuiet)
{
    APIRET rc = NO_ERROR;

    if (!fQuiet)
        PlatSetFailureHost(pSlot->res.szHost, strlen(pSlot->res.szHost));
    if (pSlot->fFailed || fQuiet) { /* the new file too, when it could not even be made */
        if (pSlot->fdNew >= 0)
            PlatDiscardNewFile(&pSlot->res, pSlot->fdNew, pSlot->fNamedNew, pSlot->szNewName);
        rc = fQuiet ? ERROR_WRITE_FAULT : PlatFail(ERROR_WRITE_FAULT, "a write failed");
        if (!pSlot->fFailed && pSlot->fdNew < 0)
            rc = NO_ERROR; /* nothing was written */
    } else if (pSlot->fdNew >= 0) {
        fBackupReplaced = false;
        bool fWhole = pSlot->pbRead != NULL && pSlot->cbRead == (ULONG)pSlot->stOpen.st_size;
        rc = PlatCommitReplacement(
            &pSlot->res, pSlot->fd, &pSlot->stOpen, fWhole ? pSlot->pbRead : NULL, pSlot->cbRead,
            pSlot->fdNew, pSlot->fNamedNew, pSlot->szNewName,
            pSlot->szBackup[0] != '\0' ? pSlot->szBackup : NULL, &fBackupReplaced);
    }
    /* the lock goes with the descriptor; after a replacement the old file's
       descriptor has nothing left to report */
    if (PlatCloseFd(pSlot->fd) != 0 && !TryAgain(errno) && rc == NO_ERROR && pSlot->fdNew < 0 &&
        !fQuiet)
        rc = PlatFail(PlatFromErrno(errno, ERROR_INVALID_HANDLE), NULL);
    PlatCloseResolved(&pSlot->res);
    if (!pSlot->fReadShared)
        free(pSlot->pbRead);
    pSlot->pbRead = NULL;
    pSlot->fdNew = -1;
    pSlot->fInUse = false;
    return rc;
}

APIRET DosClose(HFILE hf)
{
    FILESLOT *pSlot = SlotOf(hf);

    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    return CloseSlot(pSlot, false);
}

/* The host file's methods (PlatformOpenFile): its handle's slot, committed as DosClose commits. */
static APIRET HostFileCommit(PLATFORMFILE *pf, const CHAR *pchHead, ULONG cbHead,
                             const CHAR *pchTail, ULONG cbTail, PCSZ pszSuffix, BOOL *pfReplaced)
{
    FILESLOT *pSlot = SlotOf(pf->hf);
    SIZESIGNAL sig;
    APIRET rc;

    *pfReplaced = FALSE;
    if (pSlot == NULL)
        return PlatFail(ERROR_INVALID_HANDLE, "invalid handle");
    /* a backup that cannot be made refuses the commit before anything is written */
    rc = PlatformSetBackup(pf->hf, pszSuffix);
    if (rc == NO_ERROR)
        rc = CanChange(pSlot);
    if (rc == NO_ERROR && cbTail > 0xFFFFFFFFu - cbHead)
        rc = PlatFail(ERROR_DISK_FULL, "File too large");
    if (rc == NO_ERROR) {
        int fdNew;
        HoldSizeSignal(&sig);
        rc = StartNewFile(pSlot, true); /* empty: the content is all given */
        fdNew = pSlot->fdNew;
        /* made sure empty (some FUSE file systems refuse to extend a file by it) */
        if (rc == NO_ERROR && SYS("ftruncate", ftruncate(fdNew, 0), -1) != 0)
            rc = PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
        if (rc == NO_ERROR && (WriteAt(fdNew, pchHead, cbHead, 0) != 0 ||
                               WriteAt(fdNew, pchTail, cbTail, (off_t)cbHead) != 0))
            rc = PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
        RestoreSizeSignal(&sig);
        if (rc != NO_ERROR) {
            pSlot->fFailed = true;
            pSlot->szBackup[0] = '\0'; /* the write is doomed: nothing to keep */
        }
    }
    pf->hf = 0;
    if (rc != NO_ERROR) { /* what failed stays the failure recorded */
        CloseSlot(pSlot, true);
        return rc;
    }
    rc = CloseSlot(pSlot, false); /* commits the new file */
    *pfReplaced = rc == NO_ERROR && pszSuffix != NULL && fBackupReplaced ? TRUE : FALSE;
    return rc;
}

static VOID HostFileClose(PLATFORMFILE *pf)
{
    FILESLOT *pSlot = SlotOf(pf->hf);

    if (pSlot != NULL)
        CloseSlot(pSlot, true); /* nothing was written: nothing is committed */
    free(pf->pchBytes);         /* NULL when the caller took it */
    memset(pf, 0, sizeof *pf);
}

static const PLATFORMFILEMETHODS hostFileMethods = {HostFileCommit, HostFileClose};

/*
** Reads the slot's file whole into pf: its size first, then its bytes,
** then one more read that must find the end.
*/
static APIRET ReadHostFile(FILESLOT *pSlot, ULONG cbMax, PLATFORMFILE *pf)
{
    struct stat st;
    ULONG cb, cbDone = 0;
    char chExtra;

    if (SYS("fstat", fstat(pSlot->fd, &st), -1) != 0)
        return PlatFail(PlatFromErrno(errno, ERROR_ACCESS_DENIED), NULL);
    if (st.st_size < 0 || (unsigned long long)st.st_size > 0xFFFFFFFFull)
        return PlatFail(ERROR_INVALID_PARAMETER, "File too large");
    cb = (ULONG)st.st_size;
    pf->cbBytes = cb;
    if (cb > cbMax)
        return NO_ERROR; /* not read: the caller refuses it */
    pf->pchBytes = (PCHAR)malloc((size_t)cb + 1);
    if (pf->pchBytes == NULL)
        return PlatFail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    for (int iPass = 0; iPass < 2; iPass++) { /* the bytes, then the end */
        char *pb = iPass == 0 ? pf->pchBytes : &chExtra;
        ULONG cbWant = iPass == 0 ? cb : 1, cbGot = 0;
        while (cbGot < cbWant) {
            ssize_t cbRead = SYS(
                "read",
                pread(pSlot->fd, pb + cbGot, cbWant - cbGot, (off_t)(iPass == 0 ? 0 : cb) + cbGot),
                -1);
            if (cbRead < 0 && TryAgain(errno))
                continue;
            if (cbRead < 0)
                return PlatFail(PlatFromErrno(errno, ERROR_READ_FAULT), NULL);
            if (cbRead == 0)
                break;
            cbGot += (ULONG)cbRead;
        }
        if (iPass == 0)
            cbDone = cbGot;
        if ((iPass == 0 && cbDone != cb) || (iPass == 1 && cbGot != 0))
            return PlatFail(ERROR_READ_FAULT, "changed size while it was read");
    }
    pf->pchBytes[cb] = '\0';
    if (pSlot->fWrite && cb <= PLATFORM_CB_COMPARED) { /* the commit's last look compares them */
        pSlot->pbRead = pf->pchBytes;
        pSlot->cbRead = cb;
        pSlot->fReadShared = true;
    }
    return NO_ERROR;
}

APIRET PlatformOpenFile(PCSZ pszFileName, ULONG fsOpenMode, ULONG cbMax, PLATFORMFILE *pf)
{
    bool fWrite = (fsOpenMode & 0x0007) != OPEN_ACCESS_READONLY;
    FILESLOT *pSlot = NULL;
    APIRET rc;

    if (pf == NULL)
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    memset(pf, 0, sizeof *pf);
    PlatSetFailureHost("", 0);
    if (pszFileName == NULL)
        return PlatFail(ERROR_INVALID_PARAMETER, "invalid parameter");
    if (PlatImageNamed(pszFileName)) { /* -a: the disks given */
        if (!fWaitsShared)
            PlatStartBudget();
        return PlatOpenImageFile(pf, pszFileName, fWrite, cbMax, NULL);
    }
    rc = OpenHostSlot(pszFileName, fsOpenMode, &pSlot);
    if (rc == NO_ERROR && pSlot->res.fImage) /* a drive entry led to a disk image */
        return PlatOpenImageFile(pf, pszFileName, fWrite, cbMax, &pSlot->res);
    if (rc != NO_ERROR)
        return rc;
    pSlot->fInUse = true;
    pf->hf = (HFILE)(pSlot - aSlot) + 1;
    snprintf(pf->szHost, sizeof pf->szHost, "%s", pSlot->res.szHost);
    pf->pvBackend = pSlot;
    pf->pMethods = &hostFileMethods;
    rc = ReadHostFile(pSlot, cbMax, pf);
    if (rc != NO_ERROR) {
        CloseSlot(pSlot, true);
        free(pf->pchBytes);
        memset(pf, 0, sizeof *pf);
    }
    return rc;
}
