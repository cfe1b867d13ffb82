/*
** Replacement of a file by a new one beside it: the new file takes over
** the old one's metadata, is flushed, and is exchanged with it atomically,
** only while the name still leads to the old file as it was read.  What it
** promises, and what it leaves open, is stated once, in os2.h (Writing,
** PlatformSetBackup); here, how the steps keep it.
**
** The order of the last steps, and what each closes:
**   1. the new file is complete, carries the old one's metadata, is flushed;
**   2. a write lease on the old file, where granted: nobody else holds it
**      open, and an open by anyone else from now on shows as a broken
**      lease; refused because another program holds the file open for
**      writing (it then refuses a read lease too), the file is in use and
**      nothing is replaced;
**   3. the name must still lead to the old file, unchanged since it was
**      read (size, modification and change time, links, and its bytes,
**      compared with those read);
**   4. only now the new file gets its hidden name (by its descriptor where
**      the process may, the quicker link), and at once RENAME_EXCHANGE swaps
**      the two names in one step, so the old file lives on under the hidden
**      name;
**   5. at once the old file is checked once more, in four calls: the
**      hidden name leads to it (so the name led to it at the exchange, and
**      no writer's own file was taken from the name), it is unchanged (its
**      bytes again only where no lease guards it), the lease is intact, and
**      nobody holds it open for writing (a writer still on its way to the
**      lease has its write access already); a
**      writer that reached it after step 3 is seen here, and the swap is
**      undone; else the old file is removed, or given the backup's name,
**      and only then the name is looked at (a file put at the hidden name
**      in between would have the name: the run reports a change), the
**      lease let go and the directory flushed.
** The slow steps all come before the name, and nothing between the link
** and the removal of the old file repeats a look that step 5 makes, so a
** run killed at a random moment hardly ever leaves the hidden name behind:
** the named moment is the link, the exchange and four quick calls.  What
** one leaves, the next run removes (PlatRemoveLeftovers).  What is left
** open (os2.h) lies between step 3 and the last look of step 5.
** Without RENAME_EXCHANGE (some file systems), step 4 is a plain rename
** and step 5 cannot be made: the quick part of 3 is made again just
** before it.
*/
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "posix.h"

/* Inode flags a replacement carries over; immutable and append-only files
   are never replaced, and the rest belong to the file system. */
#define CARRIED_FLAGS (FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL)

#define LEASE_TRIES 20 /* 1 ms apart: how long a reader may keep the old file open */

/* The characters of a hidden name's random part. */
static const char szNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

static void MakeNewName(char *szNewName, const char *pszName)
{
    unsigned char ab[6];
    char szSuffix[7];

    if (getrandom(ab, sizeof ab, GRND_NONBLOCK) != (ssize_t)sizeof ab) {
        unsigned long ul = (unsigned long)getpid() * 2654435761u ^ (unsigned long)time(NULL) ^
                           (unsigned long)clock();
        for (size_t i = 0; i < sizeof ab; i++, ul >>= 5)
            ab[i] = (unsigned char)ul;
    }
    for (size_t i = 0; i < sizeof ab; i++)
        szSuffix[i] = szNameChars[ab[i] % (sizeof szNameChars - 1)];
    szSuffix[6] = '\0';
    /* ".NAME.XXXXXX", the name cut to fit NAME_MAX */
    snprintf(szNewName, NAME_MAX + 1, ".%.*s.%s", NAME_MAX - 8, pszName, szSuffix);
}

int PlatOpenNewFile(RESOLVED *pr, bool *pfNamed, char *szNewName)
{
    int fd = SYS("open", openat(pr->fdDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600), -1);

    *pfNamed = false;
    szNewName[0] = '\0';
    if (fd >= 0)
        flock(fd, LOCK_EX | LOCK_NB); /* while it lives, no later run takes it for a leftover */
    if (fd >= 0 || !FsCannot(errno))
        return fd;
    /* no unnamed files here: a hidden name from the start */
    for (int i = 0; i < 100; i++) {
        MakeNewName(szNewName, pr->szName);
        fd = SYS(
            "open",
            openat(pr->fdDir, szNewName, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600),
            -1);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd >= 0)
        flock(fd, LOCK_EX | LOCK_NB);
    *pfNamed = fd >= 0;
    return fd;
}

APIRET PlatDirectoryFailed(const RESOLVED *pr, APIRET rcDefault)
{
    char szReason[PATH_MAX + 96];
    const char *pszSlash = strrchr(pr->szHost, '/');
    int err = errno;

    if (!Denied(err))
        return PlatFail(PlatFromErrno(err, rcDefault), NULL);
    snprintf(szReason, sizeof szReason, "its directory %.*s cannot take the new file: %s",
             pszSlash != NULL ? (int)(pszSlash - pr->szHost) : 1,
             pszSlash != NULL ? pr->szHost : ".", strerror(err));
    return PlatFail(PlatFromErrno(err, rcDefault), szReason);
}

void PlatDiscardNewFile(RESOLVED *pr, int fdNew, bool fNamed, const char *szNewName)
{
    if (fNamed)
        unlinkat(pr->fdDir, szNewName, 0); /* clean-up is never refused */
    if (fdNew >= 0)
        close(fdNew);
}

/* Sets on fdNew every extended attribute of fdOld, and removes the ones
   fdOld lacks (a default ACL of the directory, say). */
static APIRET CarryAttributes(int fdOld, int fdNew)
{
    char *pchOld = NULL, *pchNew = NULL, *pbValue = NULL;
    ssize_t cbOld, cbNew = 0;
    APIRET rc = NO_ERROR;
    char szReason[128 + XATTR_NAME_MAX]; /* PlatFail copies it */

    cbOld = SYS("xattr", flistxattr(fdOld, NULL, 0), -1);
    if (cbOld < 0)
        return FsCannot(errno) ? NO_ERROR : PlatFail(ERROR_ACCESS_DENIED, NULL);
    if (cbOld > 0) {
        pchOld = SYS("malloc", (char *)malloc((size_t)cbOld), NULL);
        if (pchOld == NULL)
            return PlatFail(ERROR_NOT_ENOUGH_MEMORY, NULL);
        cbOld = SYS("xattr", flistxattr(fdOld, pchOld, (size_t)cbOld), -1);
        if (cbOld < 0)
            rc = PlatFail(ERROR_ACCESS_DENIED, NULL); /* grew since: the file changed */
    }
    for (const char *psz = pchOld; rc == NO_ERROR && psz < pchOld + cbOld; psz += strlen(psz) + 1) {
        ssize_t cb = SYS("xattr", fgetxattr(fdOld, psz, NULL, 0), -1);
        char *pb = cb >= 0 ? (char *)realloc(pbValue, (size_t)cb + 1) : NULL;
        if (pb != NULL)
            pbValue = pb;
        if (pb == NULL || (cb = SYS("xattr", fgetxattr(fdOld, psz, pbValue, (size_t)cb), -1)) < 0 ||
            SYS("xattr", fsetxattr(fdNew, psz, pbValue, (size_t)cb, 0), -1) != 0) {
            snprintf(szReason, sizeof szReason, "cannot keep the extended attribute %s: %s", psz,
                     strerror(errno));
            rc = PlatFail(ERROR_ACCESS_DENIED, szReason);
        }
    }

    /* the new file's own, which the old one lacks, go: unless they cannot be listed */
    if (rc == NO_ERROR)
        cbNew = SYS("xattr", flistxattr(fdNew, NULL, 0), -1);
    if (rc == NO_ERROR && cbNew > 0) {
        pchNew = SYS("malloc", (char *)malloc((size_t)cbNew), NULL);
        if (pchNew == NULL)
            cbNew = -1;
        else
            cbNew = SYS("xattr", flistxattr(fdNew, pchNew, (size_t)cbNew), -1);
    }
    if (rc == NO_ERROR && cbNew < 0 && !FsCannot(errno)) {
        snprintf(szReason, sizeof szReason,
                 "cannot list the new file's extended attributes to match the old one's: %s",
                 strerror(errno));
        rc = PlatFail(pchNew == NULL && errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                                        : ERROR_ACCESS_DENIED,
                      szReason);
    }
    if (rc == NO_ERROR && cbNew > 0) {
        for (const char *psz = pchNew; rc == NO_ERROR && psz < pchNew + cbNew;
             psz += strlen(psz) + 1) {
            bool fOnOld = false;
            for (const char *pszOld = pchOld; pszOld < pchOld + cbOld && !fOnOld;
                 pszOld += strlen(pszOld) + 1)
                fOnOld = strcmp(psz, pszOld) == 0;
            if (!fOnOld && SYS("xattr", fremovexattr(fdNew, psz), -1) != 0) {
                snprintf(szReason, sizeof szReason, "cannot drop the extended attribute %s: %s",
                         psz, strerror(errno));
                rc = PlatFail(ERROR_ACCESS_DENIED, szReason);
            }
        }
    }
    free(pchOld);
    free(pchNew);
    free(pbValue);
    return rc;
}

/*
** Whether a failed call that was to set an attribute may count as done: the
** file system cannot set it (FsCannot: EPERM too, where the mount fixes
** it, as on FAT), and fHasIt, the new file already has it as
** the old one has.
*/
static bool CannotSetButHas(bool fHasIt)
{
    return fHasIt && FsCannot(errno);
}

/* Owner and group, extended attributes, mode, inode flags of fdOld onto fdNew. */
static APIRET CarryMetadata(int fdOld, int fdNew)
{
    struct stat st, stNew;
    unsigned int flOld = 0, flNew = 0;
    APIRET rc;

    if (SYS("fstat", fstat(fdOld, &st), -1) != 0 || SYS("fstat", fstat(fdNew, &stNew), -1) != 0)
        return PlatFail(ERROR_ACCESS_DENIED, NULL);
    /* owner first: a change of owner clears setuid and setgid, the mode
       below sets them again */
    if ((stNew.st_uid != st.st_uid || stNew.st_gid != st.st_gid) &&
        SYS("fchown", fchown(fdNew, st.st_uid, st.st_gid), -1) != 0)
        return PlatFail(ERROR_ACCESS_DENIED, "cannot keep the owner and group");
    rc = CarryAttributes(fdOld, fdNew);
    if (rc != NO_ERROR)
        return rc;
    if (SYS("fchmod", fchmod(fdNew, st.st_mode & 07777), -1) != 0 &&
        !CannotSetButHas((stNew.st_mode & 07777) == (st.st_mode & 07777)))
        return PlatFail(ERROR_ACCESS_DENIED, "cannot keep the mode");
    if (SYS("ioctl", ioctl(fdOld, FS_IOC_GETFLAGS, &flOld), -1) == 0 &&
        (flOld & CARRIED_FLAGS) != 0) {
        if (SYS("ioctl", ioctl(fdNew, FS_IOC_GETFLAGS, &flNew), -1) != 0)
            return PlatFail(ERROR_ACCESS_DENIED, "cannot keep the inode flags");
        bool fHas = (flNew & CARRIED_FLAGS) == (flOld & CARRIED_FLAGS);
        flNew |= flOld & CARRIED_FLAGS;
        if (SYS("ioctl", ioctl(fdNew, FS_IOC_SETFLAGS, &flNew), -1) != 0 && !CannotSetButHas(fHas))
            return PlatFail(ERROR_ACCESS_DENIED, "cannot keep the inode flags");
    }
    if (SYS("fstat", fstat(fdNew, &stNew), -1) != 0)
        return PlatFail(ERROR_ACCESS_DENIED, NULL);
    if (stNew.st_uid != st.st_uid || stNew.st_gid != st.st_gid)
        return PlatFail(ERROR_ACCESS_DENIED, "cannot keep the owner and group");
    if ((stNew.st_mode & 07777) != (st.st_mode & 07777))
        return PlatFail(ERROR_ACCESS_DENIED, "cannot keep the mode");
    return NO_ERROR;
}

/*
** Gives the unnamed new file a hidden name beside the old one: by the
** descriptor itself where the process may (a privilege), the quicker link
** since no path is walked, else through /proc.  The hidden name exists from
** this call on, so it is made last before the exchange.
*/
static bool LinkNewFile(RESOLVED *pr, int fdNew, const char *pszStem, char *szNewName)
{
    char szProc[64];

    snprintf(szProc, sizeof szProc, "/proc/self/fd/%d", fdNew);
    for (int i = 0; i < 100; i++) {
        MakeNewName(szNewName, pszStem);
        if (SYS("link", linkat(fdNew, "", pr->fdDir, szNewName, AT_EMPTY_PATH), -1) == 0)
            return true;
        if (errno == ENOENT) /* not privileged: by its name in /proc */
            if (SYS("link", linkat(AT_FDCWD, szProc, pr->fdDir, szNewName, AT_SYMLINK_FOLLOW),
                    -1) == 0)
                return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

static bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* The file replaced: open, as it was read, and its bytes as read (NULL: not compared). */
typedef struct _OLDFILE {
    int fd;
    const struct stat *pst;
    const char *pbRead;
    size_t cbRead;
} OLDFILE;

#define CB_COMPARE_CHUNK 65536 /* read again and compared so much at a time */

/*
** Whether the file's bytes differ from those read (or cannot be read to
** tell): each of them compared, a chunk at a time, and one byte more to
** see a file that grew.
*/
static bool BytesDiffer(const OLDFILE *po)
{
    char ab[CB_COMPARE_CHUNK];
    size_t cb = 0;

    for (;;) {
        size_t cbWant = po->cbRead - cb < sizeof ab ? po->cbRead - cb + 1 : sizeof ab;
        ssize_t cbDone = SYS("read", pread(po->fd, ab, cbWant, (off_t)cb), -1);
        if (cbDone < 0 && TryAgain(errno))
            continue;
        if (cbDone <= 0)
            return cbDone < 0 || cb != po->cbRead;
        if ((size_t)cbDone > po->cbRead - cb || memcmp(ab, po->pbRead + cb, (size_t)cbDone) != 0)
            return true; /* grew, or holds other bytes */
        cb += (size_t)cbDone;
    }
}

/*
** Whether the old file changed since it was read: its size, times, links,
** mode and owner (its change time only when fCtime: moving a file sets it;
** a new mode or owner shows without it), and its bytes when they were kept,
** which also shows a store through a shared mapping that changes no time.
*/
static bool Changed(const OLDFILE *po, bool fCtime, bool fBytes)
{
    struct stat st;

    return SYS("fstat", fstat(po->fd, &st), -1) != 0 || st.st_size != po->pst->st_size ||
           !SameTime(st.st_mtim, po->pst->st_mtim) ||
           (fCtime && !SameTime(st.st_ctim, po->pst->st_ctim)) ||
           st.st_nlink != po->pst->st_nlink || st.st_mode != po->pst->st_mode ||
           st.st_uid != po->pst->st_uid || st.st_gid != po->pst->st_gid ||
           (fBytes && po->pbRead != NULL && BytesDiffer(po));
}

typedef struct _LEASE {
    bool fHeld;
    struct sigaction saOld; /* SIGIO, as it was */
} LEASE;

/*
** A write lease on fd, where granted: only when nobody else holds it open.
** false when the lease is refused because another program holds the file
** open for writing: the file is in use.  Readers are waited for a little.
*/
static bool TakeLease(int fd, LEASE *pl)
{
    pl->fHeld = false;
    if (!IgnoreSignal(SIGIO, &pl->saOld))
        return true;
    for (int i = 0; i < LEASE_TRIES; i++) {
        if (SYS("lease", fcntl(fd, F_SETLEASE, F_WRLCK), -1) == 0) {
            pl->fHeld = true;
            return true;
        }
        if (!Busy(errno))
            break;
        if (PlatOpenForWriting(fd)) {
            RestoreSignal(SIGIO, &pl->saOld);
            return false;
        }
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, NULL);
    }
    RestoreSignal(SIGIO, &pl->saOld);
    return true;
}

/* Whether someone tried to open the file for writing while the lease was
   held (a reader only asks for a read lease, and loses nothing). */
static bool LeaseBroken(int fd, const LEASE *pl)
{
    return pl->fHeld && fcntl(fd, F_GETLEASE) == F_UNLCK;
}

static void DropLease(int fd, LEASE *pl)
{
    if (!pl->fHeld)
        return;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    RestoreSignal(SIGIO, &pl->saOld);
    pl->fHeld = false;
}

/*
** Whether someone holds the file open for writing, last of the look after
** the exchange: a writer takes its write access before its open meets the
** lease, and a held lease shows it only from there.  A held lease is
** downgraded to a read lease, refused while anyone may write, which a
** later open for writing still breaks; refused for another reason, it
** tells nothing, as PlatOpenForWriting's read lease.
*/
static bool WriterOnItsWay(int fd, const LEASE *pl)
{
    return pl->fHeld ? fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && Busy(errno) : PlatOpenForWriting(fd);
}

static const char szChanged[] = "changed by another program while it was edited";

/*
** Whether, after the exchange, the hidden name szName has the old file,
** unchanged and wanted by no writer: then the name led to it when the two
** were exchanged, and no writer's own file was taken from the name.  One
** look at the name, one at the file held open, two at the lease (broken,
** then held open for writing).  Its bytes are compared again only where no
** lease guards it: a held lease shows any writer that opened it since the
** bytes were compared, and no writer held it open then (the lease would
** have been refused).
*/
static bool OldFileAside(RESOLVED *pr, const char *szName, const OLDFILE *po, const LEASE *pl)
{
    return EntryIs(pr->fdDir, szName, po->pst) && !Changed(po, false, !pl->fHeld) &&
           !LeaseBroken(po->fd, pl) && !WriterOnItsWay(po->fd, pl);
}

/* Whether, after the exchange, the old file is aside and the new one has the name. */
static bool Settled(RESOLVED *pr, const char *szName, const OLDFILE *po, const struct stat *pstNew,
                    const LEASE *pl)
{
    return EntryIs(pr->fdDir, pr->szName, pstNew) && OldFileAside(pr, szName, po, pl);
}

/*
** A writer came between the check and the exchange: the file it wrote, or
** the old one it still writes, goes back to the name and the new file is
** removed.  Where a writer has meanwhile put a file of its own at the name,
** that one stays; the old file is removed only if nobody changed it, so no
** writer's bytes are ever removed.
*/
static APIRET UndoExchange(RESOLVED *pr, const char *szName, const OLDFILE *po,
                           const struct stat *pstNew)
{
    if (EntryIs(pr->fdDir, pr->szName, pstNew)) {
        if (renameat2(pr->fdDir, szName, pr->fdDir, pr->szName, RENAME_EXCHANGE) == 0 &&
            EntryIs(pr->fdDir, szName, pstNew))
            unlinkat(pr->fdDir, szName, 0);
    } else if (EntryIs(pr->fdDir, szName, po->pst) && !Changed(po, false, true)) {
        unlinkat(pr->fdDir, szName, 0);
    }
    return PlatFail(ERROR_LOCK_VIOLATION, szChanged);
}

static APIRET BackupFailed(void)
{
    char szReason[160];

    snprintf(szReason, sizeof szReason, "cannot keep the backup: %s", strerror(errno));
    return PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), szReason);
}

static APIRET BackupNameTaken(const char *pszBackup)
{
    char szReason[128 + NAME_MAX];

    snprintf(szReason, sizeof szReason,
             "the backup's name %s is taken by something other than a regular file of one "
             "name (or by another user's, in a sticky directory), which is not replaced",
             pszBackup);
    return PlatFail(ERROR_ACCESS_DENIED, szReason);
}

static bool OneName(const struct stat *pst)
{
    return S_ISREG(pst->st_mode) && pst->st_nlink == 1;
}

/*
** Whether pst, met in pr's directory, is a file this program could have made
** there: the running user's, or the edited file's owner's (whose file the new
** one and every copy of the old one are, carrying its owner).
*/
static bool OursToReplace(const RESOLVED *pr, const struct stat *pst)
{
    return pst->st_uid == geteuid() || pst->st_uid == pr->st.st_uid;
}

/* Whether pr's directory is sticky and others may write to it: its entries may be anyone's. */
static bool StickyShared(const RESOLVED *pr)
{
    struct stat st;

    return fstat(pr->fdDir, &st) != 0 ||
           ((st.st_mode & S_ISVTX) != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0);
}

/*
** Whether an earlier backup pst may be replaced: a regular file of one name,
** and in a sticky directory others may write to, one of ours, never another
** user's.
*/
static bool BackupReplaceable(const RESOLVED *pr, const struct stat *pst)
{
    return OneName(pst) && (OursToReplace(pr, pst) || !StickyShared(pr));
}

/* Whether the backup's name is free or taken by a regular file of one name, as it is now. */
static APIRET CheckBackupName(RESOLVED *pr, const char *pszBackup)
{
    struct stat st;

    if (SYS("fstatat", fstatat(pr->fdDir, pszBackup, &st, AT_SYMLINK_NOFOLLOW), -1) != 0)
        return errno == ENOENT ? NO_ERROR
                               : PlatFail(PlatFromErrno(errno, ERROR_ACCESS_DENIED), NULL);
    return BackupReplaceable(pr, &st) ? NO_ERROR : BackupNameTaken(pszBackup);
}

/*
** Gives szFrom the name pszTo in pr's directory, never replacing what is
** there (EEXIST).  Without RENAME_NOREPLACE: a second name, which never
** replaces, then the first goes; without hard links either (FAT) the name
** is looked at, then taken, and what appears there in between is replaced
** as an entry, never followed.
*/
static int RenameNoReplace(RESOLVED *pr, const char *szFrom, const char *pszTo)
{
    struct stat st;
    int rc = SYS("rename", renameat2(pr->fdDir, szFrom, pr->fdDir, pszTo, RENAME_NOREPLACE), -1);

    if (rc == 0 || !FsCannot(errno))
        return rc;
    rc = SYS("link", linkat(pr->fdDir, szFrom, pr->fdDir, pszTo, 0), -1);
    if (rc == 0) {
        unlinkat(pr->fdDir, szFrom, 0);
        return 0;
    }
    if (!FsCannot(errno))
        return rc;
    if (SYS("fstatat", fstatat(pr->fdDir, pszTo, &st, AT_SYMLINK_NOFOLLOW), -1) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return SYS("rename", renameat(pr->fdDir, szFrom, pr->fdDir, pszTo), -1);
}

/*
** The earlier backup, moved from its name to a fresh hidden one szAside
** (".NAME.bak.XXXXXX"), only when what was moved is a regular file of one
** name; anything else is put back and the backup refused.  *pfAside: one was
** moved, to be removed once the new backup has the name (DropAside) or put
** back when the commit fails (PutAsideBack).  Nothing is ever removed here;
** a name that keeps changing is looked at again while the budget lasts.
*/
static APIRET SetAsideBackup(RESOLVED *pr, const char *pszBackup, char *szAside, bool *pfAside)
{
    struct stat st, stMoved;

    *pfAside = false;
    for (int i = 0; i < 3 || PlatBudgetLeft(); i++) {
        if (SYS("fstatat", fstatat(pr->fdDir, pszBackup, &st, AT_SYMLINK_NOFOLLOW), -1) != 0)
            return errno == ENOENT ? NO_ERROR : BackupFailed();
        if (!BackupReplaceable(pr, &st))
            return BackupNameTaken(pszBackup);
        MakeNewName(szAside, pszBackup);
        if (RenameNoReplace(pr, pszBackup, szAside) != 0) {
            if (errno == ENOENT || errno == EEXIST) /* gone meanwhile, or the fresh name taken */
                continue;
            return BackupFailed();
        }
        if (fstatat(pr->fdDir, szAside, &stMoved, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(&stMoved, &st) && OneName(&stMoved)) {
            *pfAside = true;
            return NO_ERROR;
        }
        /* swapped for something else in between: it goes back, untouched */
        if (RenameNoReplace(pr, szAside, pszBackup) != 0)
            return BackupNameTaken(pszBackup);
    }
    return BackupNameTaken(pszBackup);
}

static void PutAsideBack(RESOLVED *pr, const char *szAside, const char *pszBackup)
{
    int err = errno;

    RenameNoReplace(pr, szAside, pszBackup);
    errno = err;
}

/* Names the old file szOld as the backup, the earlier one set aside first; NO_ERROR or a code. */
static APIRET NameBackup(RESOLVED *pr, const char *szOld, const char *pszBackup, char *szAside,
                         bool *pfAside)
{
    APIRET rc = SetAsideBackup(pr, pszBackup, szAside, pfAside);

    if (rc != NO_ERROR)
        return rc;
    if (RenameNoReplace(pr, szOld, pszBackup) != 0) {
        rc = errno == EEXIST ? BackupNameTaken(pszBackup) : BackupFailed();
        if (*pfAside)
            PutAsideBack(pr, szAside, pszBackup);
        *pfAside = false;
    }
    return rc;
}

/*
** A copy of the old file, bytes, metadata and times, complete and flushed
** before it is named from pszStem (szOldName): a kill leaves no part of it
** under a name that a next run would give the backup.
*/
static bool CopyOldFile(RESOLVED *pr, const OLDFILE *po, const char *pszStem, char *szOldName)
{
    char ab[8192], szPlain[NAME_MAX + 1];
    struct timespec ats[2] = {po->pst->st_atim, po->pst->st_mtim};
    bool fNamed = false, fOk;
    off_t off = 0;
    int fd = PlatOpenNewFile(pr, &fNamed, szPlain);

    fOk = fd >= 0;
    while (fOk) {
        ssize_t cb = SYS("read", pread(po->fd, ab, sizeof ab, off), -1);
        if (cb < 0 && TryAgain(errno))
            continue;
        if (cb == 0)
            break;
        fOk = cb > 0 && SYS("write", pwrite(fd, ab, (size_t)cb, off), -1) == cb;
        off += cb;
    }
    fOk = fOk && CarryMetadata(po->fd, fd) == NO_ERROR && futimens(fd, ats) == 0 &&
          SYS("fsync", fsync(fd), -1) == 0;
    if (fOk && fNamed) {
        MakeNewName(szOldName, pszStem);
        fOk = RenameNoReplace(pr, szPlain, szOldName) == 0;
    } else if (fOk) {
        fOk = LinkNewFile(pr, fd, pszStem, szOldName);
    }
    if (!fOk)
        PlatDiscardNewFile(pr, fd, fNamed, szPlain);
    else
        close(fd);
    return fOk;
}

/*
** Without RENAME_EXCHANGE: a copy of the old file under a kept name first,
** when it is kept, and the earlier backup set aside, then the plain rename
** of the new file over the old one, and only then the copy takes the
** backup's name: a copy named so before the rename would stand for a text
** never replaced.  A failure before the rename puts back what was there; one
** after it puts the copy back at the file's name, the earlier backup at its.
*/
static APIRET ReplaceByRename(RESOLVED *pr, const OLDFILE *po, const char *szName,
                              const char *pszBackup, const char *pszKeepStem,
                              bool *pfReplacedBackup)
{
    char szOldName[NAME_MAX + 1], szAside[NAME_MAX + 1];
    bool fAside = false;
    APIRET rc = NO_ERROR;

    if (pszBackup != NULL) {
        if (!CopyOldFile(pr, po, pszKeepStem, szOldName))
            return BackupFailed();
        rc = SetAsideBackup(pr, pszBackup, szAside, &fAside);
        if (rc != NO_ERROR) {
            unlinkat(pr->fdDir, szOldName, 0);
            return rc;
        }
    }
    if (SYS("rename", renameat(pr->fdDir, szName, pr->fdDir, pr->szName), -1) != 0) {
        rc = PlatDirectoryFailed(pr, ERROR_WRITE_FAULT);
        if (pszBackup != NULL)
            unlinkat(pr->fdDir, szOldName, 0);
        if (fAside)
            PutAsideBack(pr, szAside, pszBackup);
        return rc;
    }
    if (pszBackup != NULL && RenameNoReplace(pr, szOldName, pszBackup) != 0) {
        rc = errno == EEXIST ? BackupNameTaken(pszBackup) : BackupFailed();
        renameat(pr->fdDir, szOldName, pr->fdDir, pr->szName); /* the old text back in force */
        if (fAside)
            PutAsideBack(pr, szAside, pszBackup);
        return rc;
    }
    if (fAside)
        unlinkat(pr->fdDir, szAside, 0); /* the earlier backup, checked when set aside */
    *pfReplacedBackup = fAside;
    return NO_ERROR;
}

/*
** The stem of the hidden names of a run that keeps a backup, written to
** szStem: "BACKUP=INODE", the backup's name and the new file's inode number
** (16 hex digits).  The new file, and after the exchange the old file, and
** without it the copy of the old file, are ".BACKUP=INODE.XXXXXX": a next run
** that finds one while the file's inode is INODE (the new file is in force)
** knows it for the old text and gives it the backup's name; while the file
** is another, the new file was never put in force and the name goes.  false
** when the name would not fit.
*/
static bool KeepStem(char *szStem, const char *pszBackup, const struct stat *pstNew)
{
    int cch =
        snprintf(szStem, NAME_MAX + 1, "%s=%016llx", pszBackup, (unsigned long long)pstNew->st_ino);

    return cch > 0 && cch <= NAME_MAX - 8;
}

APIRET PlatCommitReplacement(RESOLVED *pr, int fdOld, const struct stat *pstOld, const char *pbRead,
                             size_t cbRead, int fdNew, bool fNamedNew, const char *szNewName,
                             const char *pszBackup, bool *pfReplacedBackup)
{
    const OLDFILE old = {fdOld, pstOld, pbRead, cbRead};
    char szName[NAME_MAX + 1], szAside[NAME_MAX + 1], szKeepStem[NAME_MAX + 1];
    struct stat stNew;
    LEASE lease;
    APIRET rc = NO_ERROR;

    *pfReplacedBackup = false;
    snprintf(szName, sizeof szName, "%s", szNewName);
    /* the slow steps first, while the new file has no name yet */
    rc = pszBackup != NULL ? CheckBackupName(pr, pszBackup) : NO_ERROR;
    if (rc == NO_ERROR)
        rc = CarryMetadata(fdOld, fdNew);
    if (rc == NO_ERROR && SYS("fsync", fsync(fdNew), -1) != 0)
        rc = PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
    if (rc == NO_ERROR && SYS("fstat", fstat(fdNew, &stNew), -1) != 0)
        rc = PlatFail(PlatFromErrno(errno, ERROR_WRITE_FAULT), NULL);
    if (rc == NO_ERROR && pszBackup != NULL && !KeepStem(szKeepStem, pszBackup, &stNew)) {
        errno = ENAMETOOLONG;
        rc = BackupFailed();
    }
    if (rc != NO_ERROR) {
        PlatDiscardNewFile(pr, fdNew, fNamedNew, szName);
        return rc;
    }
    if (!TakeLease(fdOld, &lease)) {
        PlatDiscardNewFile(pr, fdNew, fNamedNew, szName);
        return PlatFail(ERROR_LOCK_VIOLATION, "in use: another program opened it for writing");
    }
    /* the bytes before the name is given; the name last: the slower look must not widen the
       moment between it and the exchange */
    if (Changed(&old, true, true) || LeaseBroken(fdOld, &lease) ||
        !EntryIs(pr->fdDir, pr->szName, pstOld)) {
        PlatDiscardNewFile(pr, fdNew, fNamedNew, szName);
        DropLease(fdOld, &lease);
        return PlatFail(ERROR_LOCK_VIOLATION, szChanged);
    }
    /* named from here until the old file is gone: the link, the exchange, the look after it
       (which undoes the exchange for anything the look before it could have seen), the
       unlink; all else waits */
    if (!fNamedNew) {
        if (!LinkNewFile(pr, fdNew, pszBackup != NULL ? szKeepStem : pr->szName, szName)) {
            rc = PlatDirectoryFailed(pr, ERROR_WRITE_FAULT);
            PlatDiscardNewFile(pr, fdNew, false, szName);
            DropLease(fdOld, &lease);
            return rc;
        }
        fNamedNew = true;
    } else if (pszBackup != NULL) { /* named from the start: the name of a run with a backup */
        char szKeep[NAME_MAX + 1];
        MakeNewName(szKeep, szKeepStem);
        if (RenameNoReplace(pr, szName, szKeep) != 0) {
            rc = PlatDirectoryFailed(pr, ERROR_WRITE_FAULT);
            PlatDiscardNewFile(pr, fdNew, true, szName);
            DropLease(fdOld, &lease);
            return rc;
        }
        snprintf(szName, sizeof szName, "%s", szKeep);
    }

    if (SYS("rename", renameat2(pr->fdDir, szName, pr->fdDir, pr->szName, RENAME_EXCHANGE), -1) !=
        0) {
        /* a plain rename has no look after it: the look before it is made again */
        if (!FsCannot(errno))
            rc = PlatDirectoryFailed(pr, ERROR_WRITE_FAULT);
        else if (Changed(&old, true, false) || LeaseBroken(fdOld, &lease) ||
                 !EntryIs(pr->fdDir, pr->szName, pstOld))
            rc = PlatFail(ERROR_LOCK_VIOLATION, szChanged);
        else
            rc = ReplaceByRename(pr, &old, szName, pszBackup, szKeepStem, pfReplacedBackup);
        if (rc != NO_ERROR)
            PlatDiscardNewFile(pr, -1, true, szName);
    } else if (pszBackup == NULL) {
        if (!OldFileAside(pr, szName, &old, &lease)) {
            rc = UndoExchange(pr, szName, &old, &stNew);
        } else {
            unlinkat(pr->fdDir, szName, 0); /* the old file: the named moment ends */
            /* only another file put at the hidden name could have taken the new one's place;
               it stays at the name, as the undo would leave it */
            if (!EntryIs(pr->fdDir, pr->szName, &stNew))
                rc = PlatFail(ERROR_LOCK_VIOLATION, szChanged);
        }
    } else if (!Settled(pr, szName, &old, &stNew, &lease)) {
        rc = UndoExchange(pr, szName, &old, &stNew);
    } else {
        bool fAside = false;
        rc = NameBackup(pr, szName, pszBackup, szAside, &fAside);
        if (rc == NO_ERROR) {
            if (fAside)
                unlinkat(pr->fdDir, szAside, 0); /* the earlier backup, checked when set aside */
            *pfReplacedBackup = fAside;
        } else if (renameat2(pr->fdDir, szName, pr->fdDir, pr->szName, RENAME_EXCHANGE) == 0 &&
                   EntryIs(pr->fdDir, szName, &stNew)) {
            unlinkat(pr->fdDir, szName, 0); /* the exchange undone: the file stays as it was */
        }
    }
    close(fdNew);
    DropLease(fdOld, &lease);
    fsync(pr->fdDir); /* the names on disk: the new file's, the old one's gone for good */
    return rc;
}

/* What a hidden name beside the file is, as PlatCommitReplacement makes them. */
enum HIDDEN {
    HIDDEN_NONE,
    HIDDEN_NEW,   /* ".NAME.XXXXXX": a new file, or the old one of a run without a backup */
    HIDDEN_KEPT,  /* ".BACKUP=INODE.XXXXXX": see KeepStem */
    HIDDEN_ASIDE, /* ".BACKUP.XXXXXX": an earlier backup set aside (SetAsideBackup) */
};

/* Whether the last 6 characters of psz, after a dot, are of a random part. */
static bool RandomEnd(const char *psz, size_t cch)
{
    if (cch < 7 || psz[cch - 7] != '.')
        return false;
    for (size_t i = cch - 6; i < cch; i++)
        if (psz[i] == '\0' || strchr(szNameChars, psz[i]) == NULL)
            return false;
    return true;
}

/*
** Which hidden name of pszFile pszName is; for a kept or set-aside one, the
** backup's name goes to szBackup (NAME_MAX + 1 bytes) and, for a kept one,
** the old file's inode number to *pino.
*/
static HIDDEN HiddenName(const char *pszName, const char *pszFile, char *szBackup,
                         unsigned long long *pino)
{
    char szPrefix[NAME_MAX + 1];
    size_t cchPrefix, cch = strlen(pszName), cchFile = strlen(pszFile);

    snprintf(szPrefix, sizeof szPrefix, ".%.*s.", NAME_MAX - 8, pszFile);
    cchPrefix = strlen(szPrefix);
    if (!RandomEnd(pszName, cch))
        return HIDDEN_NONE;
    if (cch == cchPrefix + 6 && strncmp(pszName, szPrefix, cchPrefix) == 0)
        return HIDDEN_NEW;
    if (pszName[0] != '.' || cch <= 1 + cchFile + 7 || strncmp(pszName + 1, pszFile, cchFile) != 0)
        return HIDDEN_NONE;
    size_t cchBackup = cch - 1 - 7; /* BACKUP, or BACKUP=INODE */
    memcpy(szBackup, pszName + 1, cchBackup);
    szBackup[cchBackup] = '\0';
    if (cchBackup > cchFile + 17 && szBackup[cchBackup - 17] == '=') {
        char *pchEnd;
        *pino = strtoull(szBackup + cchBackup - 16, &pchEnd, 16);
        if (pchEnd == szBackup + cchBackup &&
            strspn(szBackup + cchBackup - 16, "0123456789abcdef") == 16) {
            szBackup[cchBackup - 17] = '\0';
            return HIDDEN_KEPT;
        }
    }
    return HIDDEN_ASIDE;
}

/*
** Opens the hidden name pszName of pr's directory when it is a dead run's:
** a regular file of one name, not followed, of the running user or the
** file's owner, that no living program holds (each keeps its new file and the old one
** locked).  Returns the descriptor, with *pst, or -1.
*/
static int OpenLeftover(const RESOLVED *pr, const char *pszName, struct stat *pst)
{
    /* a look first, the cheaper call: most names that are no leftover end here */
    if (fstatat(pr->fdDir, pszName, pst, AT_SYMLINK_NOFOLLOW) != 0 || !OneName(pst) ||
        !OursToReplace(pr, pst))
        return -1;
    int fd = openat(pr->fdDir, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, pst) != 0 || !OneName(pst) || !OursToReplace(pr, pst) ||
        flock(fd, LOCK_EX | LOCK_NB) != 0 || !EntryIs(pr->fdDir, pszName, pst)) {
        close(fd);
        return -1;
    }
    return fd;
}

/*
** What a run with a backup left at the kept name pszName: while the file in
** force is the new file the name was made for (inode ino), the old text,
** which takes the backup's name, replacing an earlier backup that may be
** replaced (the run would have replaced it; a name taken otherwise keeps it
** where it is); while it is another, a new file never put in force, or a
** part of a copy, which goes.
*/
static void SettleKept(RESOLVED *pr, const char *pszName, const char *pszBackup,
                       unsigned long long ino)
{
    struct stat st, stFile = {}, stBackup;
    int fd = OpenLeftover(pr, pszName, &st);

    if (fd < 0)
        return;
    bool fInForce = fstatat(pr->fdDir, pr->szName, &stFile, AT_SYMLINK_NOFOLLOW) == 0 &&
                    (unsigned long long)stFile.st_ino == ino;
    if (!OneName(&st) || SameFile(&st, &stFile)) {
        /* not what a run leaves */
    } else if (!fInForce) {
        unlinkat(pr->fdDir, pszName, 0);
    } else if (fstatat(pr->fdDir, pszBackup, &stBackup, AT_SYMLINK_NOFOLLOW) != 0) {
        RenameNoReplace(pr, pszName, pszBackup);
    } else if (BackupReplaceable(pr, &stBackup)) {
        renameat(pr->fdDir, pszName, pr->fdDir, pszBackup);
    }
    close(fd);
}

/*
** An earlier backup a killed run set aside: back at the backup's name when
** that is free; else the name has the newer backup and the earlier one goes.
*/
static void SettleAside(RESOLVED *pr, const char *pszName, const char *pszBackup)
{
    struct stat st, stBackup;
    int fd = OpenLeftover(pr, pszName, &st);

    if (fd < 0)
        return;
    if (OneName(&st)) {
        if (fstatat(pr->fdDir, pszBackup, &stBackup, AT_SYMLINK_NOFOLLOW) != 0)
            RenameNoReplace(pr, pszName, pszBackup);
        else
            unlinkat(pr->fdDir, pszName, 0);
    }
    close(fd);
}

static void RemoveNew(RESOLVED *pr, const char *pszName)
{
    struct stat st;
    int fd = OpenLeftover(pr, pszName, &st);

    if (fd < 0)
        return;
    if (OneName(&st))
        unlinkat(pr->fdDir, pszName, 0);
    close(fd);
}

/*
** Settles pszName of pr's directory when it is a dead run's hidden name.
** Each kind is settled alone, whatever the order the names come in: an old
** file kept and an earlier backup set aside end the same either way.
*/
static bool SettleLeftover(const char *pszName, void *pv)
{
    RESOLVED *pr = (RESOLVED *)pv;
    char szBackup[NAME_MAX + 1];
    unsigned long long ino = 0;

    switch (HiddenName(pszName, pr->szName, szBackup, &ino)) {
    case HIDDEN_KEPT:
        SettleKept(pr, pszName, szBackup, ino);
        break;
    case HIDDEN_ASIDE:
        SettleAside(pr, pszName, szBackup);
        break;
    case HIDDEN_NEW:
        RemoveNew(pr, pszName);
        break;
    case HIDDEN_NONE:
        return true;
    }
    return PlatBudgetLeft(); /* each a few calls; the listing stops when the drive's time is out */
}

void PlatRemoveLeftovers(RESOLVED *pr)
{
    PlatListNames(pr->fdDir, SettleLeftover, pr);
}
