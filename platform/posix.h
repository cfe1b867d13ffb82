/*
** What the units of the platform layer share: name resolution and the
** replacement of a file, on the bottom services of base/ (the fault gate,
** the failure record, the budget, the lease check).  Internal to the layer.
*/
#ifndef PLATFORM_POSIX_H
#define PLATFORM_POSIX_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include "budget.h"
#include "failure.h"
#include "gate.h"
#include "lease.h"
#include "os2def.h"

/*
** The families of errno values the layer acts on, each decided here once.
** FsCannot: the file system (or the kernel) has no such operation, or not
** for this file: no locks, no O_TMPFILE, no RENAME_EXCHANGE or
** RENAME_NOREPLACE, no hard links, no mode or inode flags to set (FAT
** answers EPERM), no room for one more link.
*/
static inline bool FsCannot(int err)
{
    return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == ENOTTY || err == EINVAL ||
           err == EPERM || err == EISDIR || err == ENOLCK || err == EMLINK;
}

/* TryAgain: the call was interrupted by a signal, and is simply made again. */
static inline bool TryAgain(int err)
{
    return err == EINTR;
}

/* Busy: someone else holds the lock, or a lease: waited for within the budget, or "in use". */
static inline bool Busy(int err)
{
    return err == EWOULDBLOCK || err == EAGAIN;
}

/* Denied: the permission to do it is missing: the directory that refuses is named. */
static inline bool Denied(int err)
{
    return err == EACCES || err == EPERM;
}

/* Whether two stats describe the same inode. */
static inline bool SameFile(const struct stat *pa, const struct stat *pb)
{
    return pa->st_dev == pb->st_dev && pa->st_ino == pb->st_ino;
}

/* Whether the entry pszName of fdDir, not followed, is the inode pstWant describes. */
static inline bool EntryIs(int fdDir, const char *pszName, const struct stat *pstWant)
{
    struct stat st;

    return SYS("fstatat", fstatat(fdDir, pszName, &st, AT_SYMLINK_NOFOLLOW), -1) == 0 &&
           SameFile(&st, pstWant);
}

/* Ignores iSignal until RestoreSignal(iSignal, psaOld); false if it could not. */
static inline bool IgnoreSignal(int iSignal, struct sigaction *psaOld)
{
    struct sigaction sa;

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    return sigaction(iSignal, &sa, psaOld) == 0;
}

static inline void RestoreSignal(int iSignal, const struct sigaction *psaOld)
{
    sigaction(iSignal, psaOld, NULL);
}

/* The largest old file whose bytes the commit compares with those read. */
#define PLATFORM_CB_COMPARED (4ul * 1024 * 1024)

/* A file found by PlatResolveName: its directory and its entry there. */
typedef struct _RESOLVED {
    int fdDir;                 /* the directory holding the entry, open for reading */
    int fdPath;                /* the entry itself, O_PATH, a regular file */
    struct stat st;            /* what fdPath is */
    char szName[NAME_MAX + 1]; /* its exact name in fdDir */
    char szHost[PATH_MAX];     /* its host path, for messages */
    bool fImage;               /* a disk image a drive entry led to (RESOLVE_IMAGES) */
} RESOLVED;

/* PlatResolveName: a host path's symlinks are all followed, anywhere (os2.h). */
#define RESOLVE_FOLLOW_LINKS 0x0001
/* PlatResolveName: the file is to be edited (a file of a stranger's in a sticky directory is not)
 */
#define RESOLVE_FOR_WRITE 0x0002
/*
** PlatResolveName: a drive entry may lead to a regular file, a disk image;
** PlatResolveName then succeeds with pr->fImage set, pr->fdPath that file
** (O_PATH), pr->szHost its entry's host path, and pr->fdDir -1.
*/
#define RESOLVE_IMAGES 0x0004

/*
** Finds the regular file a name leads to (see os2.h: names, trust).
** Returns NO_ERROR with both descriptors open (PlatCloseResolved closes them),
** or fails with a code and a recorded reason, holding nothing.
*/
APIRET PlatResolveName(const char *pszName, ULONG flResolve, RESOLVED *pr);

void PlatCloseResolved(RESOLVED *pr);

/*
** fKeep: the listings of the directories searched ignoring case serve every
** resolution from now on, each while its directory stays unchanged, until
** PlatKeepListings(false) forgets them; false: each resolution lists afresh.
*/
void PlatKeepListings(bool fKeep);

/*
** Calls pfnEach with every name in directory fdDir, from its listing, until
** it returns false; a fresh listing also ends when the drive's time is out
** or its names pass the cap of the listings kept.  false if it cannot list.
*/
bool PlatListNames(int fdDir, bool (*pfnEach)(const char *pszName, void *pv), void *pv);

/*
** Puts the complete new file fdNew (unnamed when fNamedNew is false, else
** named szNewName in pr->fdDir) in the place of pr's file, which fdOld has
** open and stOld describes as it was read (see os2.h: writing); pbRead,
** when not NULL, holds its cbRead bytes as they were read, which it must
** still hold at the last look.  With
** pszBackup, the old file stays under that name in pr->fdDir (os2.h:
** backup); *pfReplacedBackup tells whether an entry there was replaced.
** The new file is gone afterwards, replaced or removed.  Returns NO_ERROR,
** ERROR_LOCK_VIOLATION when the file changed, or another code.
*/
APIRET PlatCommitReplacement(RESOLVED *pr, int fdOld, const struct stat *pstOld, const char *pbRead,
                             size_t cbRead, int fdNew, bool fNamedNew, const char *szNewName,
                             const char *pszBackup, bool *pfReplacedBackup);

/*
** A new file in pr's directory for the replacement: unnamed where the file
** system allows, else under a fresh hidden name written to szNewName
** (NAME_MAX + 1 bytes).  Returns its descriptor, or -1 with errno set.
*/
int PlatOpenNewFile(RESOLVED *pr, bool *pfNamed, char *szNewName);

/*
** Records the failure, errno, of a step that makes or names a file in pr's
** directory: a directory the caller may not write is named as what fails.
*/
APIRET PlatDirectoryFailed(const RESOLVED *pr, APIRET rcDefault);

/*
** Settles what an earlier run killed in the middle of a replacement left in
** pr's directory, among the hidden names of pr's file that are regular files
** of the running user or the file's owner and that no living program holds
** (each keeps its new file and the old one locked): a new file
** (".NAME.XXXXXX", of one name) is removed; the old file a run with a backup
** kept (".BACKUP=INODE.XXXXXX") takes the backup's name; an earlier backup
** set aside (".BACKUP.XXXXXX") goes back to its name when that is free, else
** is removed.  Within the drive's time: what it leaves, a later run settles.
*/
void PlatRemoveLeftovers(RESOLVED *pr);

/* Removes a new file that will not be committed, and closes it. */
void PlatDiscardNewFile(RESOLVED *pr, int fdNew, bool fNamed, const char *szNewName);

#endif /* PLATFORM_POSIX_H */
