/*
** Control-program file and environment calls on POSIX: handles, reads,
** and replacement of a file through a new file beside it and a rename.
*/
#include "os2.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives.h"
#include "faults.h"

PFNPLATFORMFAULT pfnPlatformFault = NULL;

/* True, with errno set, when an injected fault fails the call (faults.h). */
static bool Faulted(const char *pszCall)
{
    int err;

    if (pfnPlatformFault == NULL || (err = pfnPlatformFault(pszCall)) == 0)
        return false;
    errno = err;
    return true;
}

#define SYS(name, call, failed) (Faulted(name) ? (failed) : (call))

static int CloseFd(int fd)
{
    int rc = close(fd);
    return Faulted("close") ? -1 : rc;
}

#define MAX_HANDLES 8

typedef struct {
    bool fInUse;
    int fd;
    bool fReplace; /* writes go to szTemp, renamed over szTarget on close */
    bool fFailed;  /* a write failed: the replacement must not happen */
    char szTemp[PATH_MAX];
    char szTarget[PATH_MAX];
} FileSlot;

static FileSlot aSlot[MAX_HANDLES];

static FileSlot *SlotOf(HFILE hf)
{
    if (hf == 0 || hf > MAX_HANDLES || !aSlot[hf - 1].fInUse)
        return NULL;
    return &aSlot[hf - 1];
}

static APIRET FromErrno(int err, APIRET errDefault)
{
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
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

static int AccessFlags(ULONG fsOpenMode)
{
    switch (fsOpenMode & 0x0007) {
    case OPEN_ACCESS_READONLY:
        return O_RDONLY;
    case OPEN_ACCESS_WRITEONLY:
        return O_WRONLY;
    default:
        return O_RDWR;
    }
}

static bool IsReadOnly(const struct stat *pst)
{
    return (pst->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

static APIRET OpenExisting(const char *szHost, int oflags, int *pfd)
{
    struct stat st;
    int fd = SYS("open", open(szHost, oflags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), -1);

    if (fd < 0)
        return FromErrno(errno, ERROR_OPEN_FAILED);
    if (SYS("fstat", fstat(fd, &st), -1) != 0 || !S_ISREG(st.st_mode) ||
        ((oflags & O_ACCMODE) != O_RDONLY && IsReadOnly(&st))) {
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *pfd = fd;
    return NO_ERROR;
}

/* Gives the new file the mode (and, as root, the owner) it must end with. */
static bool TakeOver(int fd, mode_t mode, uid_t uid, gid_t gid, bool fOwner)
{
    struct stat st;

    if (SYS("fchmod", fchmod(fd, mode), -1) != 0 &&
        (SYS("fstat", fstat(fd, &st), -1) != 0 || (st.st_mode & 07777) != mode))
        return false; /* a file system that keeps no modes still passes if they agree */
    if (fOwner && SYS("fchown", fchown(fd, uid, gid), -1) != 0 &&
        (SYS("fstat", fstat(fd, &st), -1) != 0 || st.st_uid != uid || st.st_gid != gid))
        return false;
    return true;
}

/* A file-size limit must fail the write with EFBIG, not kill the process. */
static void IgnoreFileSizeSignal(void)
{
    struct sigaction sa;

    if (sigaction(SIGXFSZ, NULL, &sa) == 0 && sa.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
}

/*
** Starts the replacement of szHost (fExists: it is there now): a new file
** in the target's directory, with the target's mode and owner.
*/
static APIRET OpenReplacement(FileSlot *pSlot, const char *szHost, bool fExists)
{
    struct stat st;
    const char *pszBase;
    mode_t mode;
    int fd;

    if (fExists) {
        if (SYS("realpath", realpath(szHost, pSlot->szTarget), (char *)NULL) == NULL)
            return FromErrno(errno, ERROR_OPEN_FAILED);
        if (SYS("stat", stat(pSlot->szTarget, &st), -1) != 0)
            return FromErrno(errno, ERROR_OPEN_FAILED);
        if (!S_ISREG(st.st_mode) || IsReadOnly(&st))
            return ERROR_ACCESS_DENIED;
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
        if (strlen(szHost) >= sizeof pSlot->szTarget)
            return ERROR_FILENAME_EXCED_RANGE;
        strcpy(pSlot->szTarget, szHost);
    }

    pszBase = strrchr(pSlot->szTarget, '/');
    pszBase = pszBase != NULL ? pszBase + 1 : pSlot->szTarget;
    if (snprintf(pSlot->szTemp, sizeof pSlot->szTemp, "%.*s.%s.XXXXXX",
                 (int)(pszBase - pSlot->szTarget), pSlot->szTarget,
                 pszBase) >= (int)sizeof pSlot->szTemp)
        return ERROR_FILENAME_EXCED_RANGE;
    fd = SYS("mkostemp", mkostemp(pSlot->szTemp, O_CLOEXEC), -1);
    if (fd < 0)
        return FromErrno(errno, ERROR_OPEN_FAILED);
    if (!TakeOver(fd, mode, fExists ? st.st_uid : 0, fExists ? st.st_gid : 0,
                  fExists && geteuid() == 0)) {
        close(fd);
        unlink(pSlot->szTemp);
        return ERROR_ACCESS_DENIED;
    }

    IgnoreFileSizeSignal();
    pSlot->fInUse = true;
    pSlot->fd = fd;
    pSlot->fReplace = true;
    pSlot->fFailed = false;
    return NO_ERROR;
}

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2)
{
    ULONG fsIfExists = fsOpenFlags & 0x000F, fsIfNew = fsOpenFlags & 0x00F0;
    char szHost[PATH_MAX];
    FileSlot *pSlot = NULL;
    bool fExists;
    APIRET rc;

    (void)cbFile;
    (void)ulAttribute;
    if (pszFileName == NULL || phf == NULL || pulAction == NULL || peaop2 != NULL ||
        fsIfExists > OPEN_ACTION_REPLACE_IF_EXISTS || fsIfNew > OPEN_ACTION_CREATE_IF_NEW)
        return ERROR_INVALID_PARAMETER;
    for (int i = 0; i < MAX_HANDLES && pSlot == NULL; i++)
        if (!aSlot[i].fInUse)
            pSlot = &aSlot[i];
    if (pSlot == NULL)
        return ERROR_TOO_MANY_OPEN_FILES;

    rc = ResolveOs2Path(pszFileName, szHost, sizeof szHost, fsIfNew == OPEN_ACTION_CREATE_IF_NEW,
                        &fExists);
    if (rc != NO_ERROR)
        return rc;
    if (fExists && fsIfExists == OPEN_ACTION_FAIL_IF_EXISTS)
        return ERROR_OPEN_FAILED;

    if (fExists && fsIfExists == OPEN_ACTION_OPEN_IF_EXISTS) {
        int fd = -1;
        rc = OpenExisting(szHost, AccessFlags(fsOpenMode), &fd);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_OPEN_FAILED; /* a dangling symlink */
        if (rc != NO_ERROR)
            return rc;
        pSlot->fInUse = true;
        pSlot->fd = fd;
        pSlot->fReplace = false;
        *pulAction = FILE_EXISTED;
    } else {
        if (AccessFlags(fsOpenMode) == O_RDONLY)
            return ERROR_ACCESS_DENIED; /* replacing needs write access */
        rc = OpenReplacement(pSlot, szHost, fExists);
        if (rc != NO_ERROR)
            return rc;
        *pulAction = fExists ? FILE_TRUNCATED : FILE_CREATED;
    }
    *phf = (HFILE)(pSlot - aSlot) + 1;
    return NO_ERROR;
}

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf)
{
    FileSlot *pSlot = SlotOf(hf);
    FILESTATUS *pfs = (FILESTATUS *)pInfo;
    struct stat st;

    if (pSlot == NULL)
        return ERROR_INVALID_HANDLE;
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (pInfo == NULL || cbInfoBuf < sizeof(FILESTATUS))
        return ERROR_INVALID_PARAMETER;
    if (SYS("fstat", fstat(pSlot->fd, &st), -1) != 0)
        return FromErrno(errno, ERROR_ACCESS_DENIED);
    if (st.st_size < 0 || (unsigned long long)st.st_size > 0xFFFFFFFFull)
        return ERROR_INVALID_PARAMETER; /* does not fit cbFile */
    memset(pfs, 0, sizeof *pfs);
    pfs->cbFile = (ULONG)st.st_size;
    pfs->cbFileAlloc =
        (ULONG)((unsigned long long)st.st_blocks * 512u > 0xFFFFFFFFull ? 0xFFFFFFFFu
                                                                        : st.st_blocks * 512u);
    pfs->attrFile = IsReadOnly(&st) ? 0x0001 : 0x0000;
    return NO_ERROR;
}

APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    FileSlot *pSlot = SlotOf(hf);
    ULONG cbDone = 0;

    if (pSlot == NULL)
        return ERROR_INVALID_HANDLE;
    if (pcbActual == NULL || (pBuffer == NULL && cbRead != 0))
        return ERROR_INVALID_PARAMETER;
    while (cbDone < cbRead) {
        ssize_t cb = SYS("read", read(pSlot->fd, (char *)pBuffer + cbDone, cbRead - cbDone), -1);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0) {
            *pcbActual = cbDone;
            return FromErrno(errno, ERROR_READ_FAULT);
        }
        if (cb == 0)
            break;
        cbDone += (ULONG)cb;
    }
    *pcbActual = cbDone;
    return NO_ERROR;
}

APIRET DosWrite(HFILE hf, const VOID *pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    FileSlot *pSlot = SlotOf(hf);
    ULONG cbDone = 0;

    if (pSlot == NULL)
        return ERROR_INVALID_HANDLE;
    if (pcbActual == NULL || (pBuffer == NULL && cbWrite != 0)) {
        pSlot->fFailed = true;
        return ERROR_INVALID_PARAMETER;
    }
    while (cbDone < cbWrite) {
        ssize_t cb =
            SYS("write", write(pSlot->fd, (const char *)pBuffer + cbDone, cbWrite - cbDone), -1);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0) {
            *pcbActual = cbDone;
            pSlot->fFailed = true;
            return cb < 0 ? FromErrno(errno, ERROR_WRITE_FAULT) : ERROR_WRITE_FAULT;
        }
        cbDone += (ULONG)cb;
    }
    *pcbActual = cbDone;
    return NO_ERROR;
}

static void SyncDirectoryOf(const char *szPath)
{
    char szDir[PATH_MAX];
    const char *pszSlash = strrchr(szPath, '/');
    int fd;

    if (pszSlash == NULL)
        strcpy(szDir, ".");
    else
        snprintf(szDir, sizeof szDir, "%.*s", (int)(pszSlash - szPath + 1), szPath);
    fd = SYS("open", open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    if (fd >= 0) {
        fsync(fd); /* best effort: some file systems cannot sync a directory */
        close(fd);
    }
}

APIRET DosClose(HFILE hf)
{
    FileSlot *pSlot = SlotOf(hf);
    APIRET rc = NO_ERROR;

    if (pSlot == NULL)
        return ERROR_INVALID_HANDLE;
    if (!pSlot->fReplace) {
        if (CloseFd(pSlot->fd) != 0 && errno != EINTR)
            rc = FromErrno(errno, ERROR_INVALID_HANDLE);
        pSlot->fInUse = false;
        return rc;
    }

    if (pSlot->fFailed)
        rc = ERROR_WRITE_FAULT;
    else if (SYS("fsync", fsync(pSlot->fd), -1) != 0)
        rc = FromErrno(errno, ERROR_WRITE_FAULT);
    if (CloseFd(pSlot->fd) != 0 && errno != EINTR && rc == NO_ERROR)
        rc = FromErrno(errno, ERROR_WRITE_FAULT);
    if (rc == NO_ERROR && SYS("rename", rename(pSlot->szTemp, pSlot->szTarget), -1) != 0)
        rc = FromErrno(errno, ERROR_WRITE_FAULT);
    if (rc != NO_ERROR)
        unlink(pSlot->szTemp);
    else
        SyncDirectoryOf(pSlot->szTarget);
    pSlot->fInUse = false;
    pSlot->fReplace = false;
    return rc;
}
