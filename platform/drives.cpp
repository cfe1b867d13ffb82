/*
** Names to files: OS/2 drive letters through the OS2_DRIVES directory,
** backslash-separated components found ignoring ASCII case, host paths,
** the way to a drive checked as it is walked, and a walk beneath the drive
** that never leaves it.
**
** One resolution is bounded whatever the trees hold: at most MAX_LINKS
** symlinks, a pending path of at most PATH_MAX bytes, and each directory
** searched ignoring case is listed once (the listings live until the
** resolution ends), so its work is bounded by the entries of the
** directories on the path.
*/
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "textrules.h"
#include "posix.h"

#define MAX_DEPTH 64            /* directories from the drive's root to the file */
#define MAX_LINKS 40            /* symlinks followed for one name, as the kernel allows */
#define MAX_LISTINGS 64         /* directories searched ignoring case for one name */
#define CB_LISTINGS (64u << 20) /* bytes of names kept of them */
#define NO_OWNER ((uid_t)-1)
#define LIST_TIME_STEP 4096 /* names listed between two looks at the drive's time */

static const char szOutOfDrive[] = "a symlink leads out of the drive";
static const char szOutOfDirectory[] = "a symlink leads out of the file's directory";
static const char szWritable[] = "on the way to the drive: a directory others may write to";
static const char szOtherOwner[] =
    "on the way to the drive: owned by neither root nor the drive's owner";

static bool IsLetter(unsigned char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

static bool Append(char *szPath, const char *psz)
{
    size_t cchPath = strlen(szPath), cch = strlen(psz);

    if (cchPath + cch >= PATH_MAX)
        return false;
    memcpy(szPath + cchPath, psz, cch + 1);
    return true;
}

/* close(2) that keeps errno: a failure reports the call that failed. */
static void CloseKeep(int fd)
{
    int err = errno;

    close(fd);
    errno = err;
}

/*
** A directory's names for the lookups that ignore case: per entry its name
** upper-cased, a NUL, its name, a NUL; apszUpper the upper-cased names,
** sorted.  Kept for one resolution (ForgetListings), or while PlatKeepListings
** holds them, for every resolution of a drive: a listing serves again only
** while its directory's modification and change times are those it had
** when it was listed, and older than the moment the listing began (a change
** in that same tick of the clock would not show).
*/
typedef struct _LISTING {
    dev_t dev;
    ino_t ino;
    struct timespec tsModified, tsChanged; /* the directory's, as it was listed */
    bool fSettled;                         /* both older than the listing */
    unsigned long iResolution;             /* the last resolution it served */
    char *pchNames;
    char **apszUpper;
    size_t c;
    size_t cb; /* bytes of its names */
} LISTING;

static struct {
    LISTING a[MAX_LISTINGS];
    int c;
    size_t cb; /* bytes of all their names */
    bool fKeep;
    unsigned long iResolution; /* counts the resolutions: within one, a listing always serves */
} listings;

static void ForgetListings(void)
{
    for (int i = 0; i < listings.c; i++) {
        free(listings.a[i].pchNames);
        free(listings.a[i].apszUpper);
    }
    listings.c = 0;
    listings.cb = 0;
}

void PlatKeepListings(bool fKeep)
{
    listings.fKeep = fKeep;
    if (!fKeep)
        ForgetListings();
}

static bool SameTime(const struct timespec *pa, const struct timespec *pb)
{
    return pa->tv_sec == pb->tv_sec && pa->tv_nsec == pb->tv_nsec;
}

static bool Earlier(const struct timespec *pa, const struct timespec *pb)
{
    return pa->tv_sec < pb->tv_sec || (pa->tv_sec == pb->tv_sec && pa->tv_nsec < pb->tv_nsec);
}

static int CompareNames(const void *pa, const void *pb)
{
    return strcmp(*(char *const *)pa, *(char *const *)pb);
}

/* Grows the block of names *ppch, holding cbUsed of *pcbAlloc bytes, to hold cb more. */
static bool GrowNames(char **ppch, size_t *pcbAlloc, size_t cbUsed, size_t cb)
{
    size_t cbNew = *pcbAlloc != 0 ? *pcbAlloc : 4096;
    char *pch;

    if (cbUsed + cb <= *pcbAlloc)
        return true;
    while (cbNew < cbUsed + cb)
        cbNew *= 2;
    pch = (char *)realloc(*ppch, cbNew);
    if (pch == NULL)
        return false;
    *ppch = pch;
    *pcbAlloc = cbNew;
    return true;
}

/*
** Lists directory fdDir (O_PATH) into pl.  Fails with -1, errno set, and
** *ppszReason when errno does not say it.
*/
static int ListDirectory(int fdDir, LISTING *pl, const char **ppszReason)
{
    size_t cbUsed = 0, cbAlloc = 0;
    int fdList, rc = 0, err;
    DIR *pDir;

    pl->pchNames = NULL;
    pl->apszUpper = NULL;
    pl->c = 0;
    fdList = SYS("open", openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    if (fdList < 0)
        return -1;
    pDir = SYS("readdir", fdopendir(fdList), (DIR *)NULL);
    if (pDir == NULL) {
        CloseKeep(fdList);
        return -1;
    }
    for (;;) {
        errno = 0;
        struct dirent *pEntry = SYS("getdents", readdir(pDir), (struct dirent *)NULL);
        if (pEntry == NULL) {
            rc = errno != 0 ? -1 : 0; /* an error, or the end */
            break;
        }
        const char *pszName = pEntry->d_name;
        size_t cb = strlen(pszName) + 1;
        if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
            continue;
        if (pl->c % LIST_TIME_STEP == LIST_TIME_STEP - 1 && !PlatBudgetLeft()) {
            *ppszReason = "the drive's time ran out while its names were searched ignoring case";
            errno = ETIMEDOUT;
            rc = -1;
            break;
        }
        if (listings.cb + cbUsed + 2 * cb > CB_LISTINGS) {
            *ppszReason = "too many names to search ignoring case";
            errno = ENOMEM;
            rc = -1;
            break;
        }
        if (!GrowNames(&pl->pchNames, &cbAlloc, cbUsed, 2 * cb)) {
            rc = -1;
            break;
        }
        for (size_t i = 0; i < cb; i++)
            pl->pchNames[cbUsed + i] = ToUpper(pszName[i]);
        memcpy(pl->pchNames + cbUsed + cb, pszName, cb);
        cbUsed += 2 * cb;
        pl->c++;
    }
    err = errno;
    closedir(pDir);
    errno = err;
    if (rc == 0 && pl->c > 0) {
        pl->apszUpper = (char **)malloc(pl->c * sizeof *pl->apszUpper);
        if (pl->apszUpper == NULL)
            rc = -1;
    }
    if (rc != 0) {
        free(pl->pchNames);
        return -1;
    }
    char *pch = pl->pchNames;
    for (size_t i = 0; i < pl->c; i++) {
        pl->apszUpper[i] = pch;
        pch += strlen(pch) + 1;
        pch += strlen(pch) + 1;
    }
    if (pl->c > 0)
        qsort(pl->apszUpper, pl->c, sizeof *pl->apszUpper, CompareNames);
    pl->cb = cbUsed;
    listings.cb += cbUsed;
    return 0;
}

/*
** The listing of directory fdDir, made at its first search, or again when
** the directory changed since; NULL as ListDirectory fails.
*/
static const LISTING *ListingOf(int fdDir, const char **ppszReason)
{
    struct timespec tsStart;
    struct stat st;
    LISTING *pl = NULL;

    if (SYS("fstat", fstat(fdDir, &st), -1) != 0)
        return NULL;
    for (int i = 0; i < listings.c && pl == NULL; i++)
        if (listings.a[i].dev == st.st_dev && listings.a[i].ino == st.st_ino)
            pl = &listings.a[i];
    if (pl != NULL && (pl->iResolution == listings.iResolution ||
                       (pl->fSettled && SameTime(&pl->tsModified, &st.st_mtim) &&
                        SameTime(&pl->tsChanged, &st.st_ctim)))) {
        pl->iResolution = listings.iResolution;
        return pl;
    }
    if (pl != NULL) { /* changed since: listed again in its place */
        free(pl->pchNames);
        free(pl->apszUpper);
        listings.cb -= pl->cb;
        *pl = listings.a[--listings.c];
    }
    if (listings.c == MAX_LISTINGS) {
        *ppszReason = "too many directories to search ignoring case";
        errno = ENOMEM;
        return NULL;
    }
    pl = &listings.a[listings.c];
    clock_gettime(CLOCK_REALTIME_COARSE, &tsStart);
    if (ListDirectory(fdDir, pl, ppszReason) != 0)
        return NULL;
    pl->dev = st.st_dev;
    pl->ino = st.st_ino;
    pl->tsModified = st.st_mtim;
    pl->tsChanged = st.st_ctim;
    pl->fSettled = Earlier(&st.st_mtim, &tsStart) && Earlier(&st.st_ctim, &tsStart);
    pl->iResolution = listings.iResolution;
    listings.c++;
    return pl;
}

bool PlatListNames(int fdDir, bool (*pfnEach)(const char *pszName, void *pv), void *pv)
{
    size_t cb = 0, c = 0;

    struct stat st;

    /* a listing kept of this drive serves while the directory is unchanged */
    if (fstat(fdDir, &st) == 0)
        for (int i = 0; i < listings.c; i++) {
            const LISTING *pl = &listings.a[i];
            if (pl->dev != st.st_dev || pl->ino != st.st_ino || !pl->fSettled ||
                !SameTime(&pl->tsModified, &st.st_mtim) || !SameTime(&pl->tsChanged, &st.st_ctim))
                continue;
            const char *pch = pl->pchNames;
            for (size_t j = 0; j < pl->c; j++) {
                pch += strlen(pch) + 1;
                if (!pfnEach(pch, pv))
                    break;
                pch += strlen(pch) + 1;
            }
            return true;
        }
    /* else read as it is, outside the fault gate: this serves clean-ups only */
    int fdList = openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *pDir = fdList >= 0 ? fdopendir(fdList) : NULL;
    if (pDir == NULL) {
        if (fdList >= 0)
            close(fdList);
        return false;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        cb += strlen(pEntry->d_name) + 1;
        if (cb > CB_LISTINGS || (++c % LIST_TIME_STEP == 0 && !PlatBudgetLeft()))
            break;
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0 &&
            !pfnEach(pEntry->d_name, pv))
            break;
    }
    closedir(pDir);
    return true;
}

enum Match { MATCH_NONE, MATCH_ONE, MATCH_SEVERAL };

/*
** Finds the entry of directory fdDir named pszName: the exact name when it
** exists, else the one entry equal to it ignoring case, whose name goes to
** szFound (NAME_MAX + 1 bytes).  Fails only to look or to list the
** directory: -1 with errno set, and *ppszReason when errno does not say it.
*/
static int FindEntry(int fdDir, const char *pszName, char *szFound, Match *pMatch,
                     const char **ppszReason)
{
    char szUpper[NAME_MAX + 1];
    size_t cch = strlen(pszName), iLow = 0, iHigh;
    const LISTING *pl;
    struct stat st;

    *pMatch = MATCH_NONE;
    *ppszReason = NULL;
    if (SYS("fstatat", fstatat(fdDir, pszName, &st, AT_SYMLINK_NOFOLLOW), -1) == 0) {
        snprintf(szFound, NAME_MAX + 1, "%s", pszName);
        *pMatch = MATCH_ONE;
        return 0;
    }
    if (errno != ENOENT)
        return -1;
    if (cch > NAME_MAX)
        return 0;
    pl = ListingOf(fdDir, ppszReason);
    if (pl == NULL)
        return -1;
    for (size_t i = 0; i <= cch; i++)
        szUpper[i] = ToUpper(pszName[i]);
    iHigh = pl->c;
    while (iLow < iHigh) { /* the first name not below it */
        size_t iMid = iLow + (iHigh - iLow) / 2;
        if (strcmp(pl->apszUpper[iMid], szUpper) < 0)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    for (size_t i = iLow; i < pl->c && strcmp(pl->apszUpper[i], szUpper) == 0; i++) {
        if (*pMatch == MATCH_ONE) {
            *pMatch = MATCH_SEVERAL;
            break;
        }
        *pMatch = MATCH_ONE;
        snprintf(szFound, NAME_MAX + 1, "%s", pl->apszUpper[i] + cch + 1);
    }
    return 0;
}

/*
** The next component of szPending ('/'-separated) into szComp; removes it.
** False when none is left.
*/
static bool TakeComponent(char *szPending, char *szComp, size_t cbComp, bool *pfTooLong)
{
    char *pch = szPending;
    size_t cch;

    while (*pch == '/')
        pch++;
    cch = strcspn(pch, "/");
    *pfTooLong = cch >= cbComp;
    if (cch == 0 || *pfTooLong)
        return cch != 0;
    memcpy(szComp, pch, cch);
    szComp[cch] = '\0';
    memmove(szPending, pch + cch, strlen(pch + cch) + 1);
    return true;
}

static bool HasComponent(const char *szPending)
{
    return szPending[strspn(szPending, "/")] != '\0';
}

/*
** Puts the target of a symlink (cch bytes in szLink, PATH_MAX bytes) before
** what is left of szPending; false when the two do not fit PATH_MAX.
*/
static bool PrependLink(char *szLink, ssize_t cch, char *szPending)
{
    size_t cchPending = strlen(szPending);

    if ((size_t)cch + cchPending + 2 > PATH_MAX)
        return false;
    szLink[cch] = '/';
    memcpy(szLink + cch + 1, szPending, cchPending + 1);
    memcpy(szPending, szLink, (size_t)cch + cchPending + 2);
    return true;
}

/*
** The way to a drive's directory, walked as the kernel walks a path,
** following every symlink, and checked as it goes, as OpenSSH's StrictModes
** checks the way to a home directory: each directory a name is looked up in
** must be owned by root or by the drive's owner (or by the user we run as,
** who cannot be attacked by himself), and nobody else may write to it
** unless it is sticky.  A symlink followed from a sticky directory
** that others may write to counts as a directory of the link's owner: its
** owner may replace it.  The drive's own directory is the end of the way.
*/
typedef struct _WAY {
    uid_t uidOwner;         /* the one owner besides root met, NO_OWNER before */
    char szOwned[PATH_MAX]; /* where it was met first */
    char szHost[PATH_MAX];  /* the way as walked so far, "" for "/" */
    int cLinks;
} WAY;

static APIRET FailOnWay(const char *pszHost, APIRET rc, const char *pszReason)
{
    int err = errno;

    PlatSetFailureHost(pszHost[0] != '\0' ? pszHost : "/",
                       pszHost[0] != '\0' ? strlen(pszHost) : 1);
    errno = err;
    return PlatFail(rc, pszReason);
}

/* Takes note of uid, the owner of what pszHost names, on the way: root and we are trusted. */
static APIRET NoteOwner(WAY *pway, uid_t uid, const char *pszHost)
{
    if (uid == 0 || uid == geteuid() || uid == pway->uidOwner)
        return NO_ERROR;
    if (pway->uidOwner != NO_OWNER)
        return FailOnWay(pszHost, ERROR_ACCESS_DENIED, szOtherOwner);
    pway->uidOwner = uid;
    snprintf(pway->szOwned, sizeof pway->szOwned, "%s", pszHost);
    return NO_ERROR;
}

/* Checks directory fd, where a name is looked up next; *pfShared: others may write to it. */
static APIRET PassThrough(WAY *pway, int fd, bool *pfShared)
{
    struct stat st;

    if (SYS("fstat", fstat(fd, &st), -1) != 0)
        return FailOnWay(pway->szHost, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    *pfShared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (*pfShared && (st.st_mode & S_ISVTX) == 0)
        return FailOnWay(pway->szHost, ERROR_ACCESS_DENIED, szWritable);
    return NoteOwner(pway, st.st_uid, pway->szHost);
}

/*
** Walks szPending from directory *pfd (O_PATH), following every symlink,
** checking the way; on success *pfd is the directory it leads to.  With
** pfdFile, the way may end at a regular file instead (a disk image):
** *pfdFile is then that file (O_PATH), else -1.
*/
static APIRET FollowWay(WAY *pway, int *pfd, char *szPending, int *pfdFile = NULL)
{
    static char szLink[PATH_MAX];
    char szComp[NAME_MAX + 1];
    bool fTooLong, fShared;
    struct stat st;
    APIRET rc;
    int fd;

    while (TakeComponent(szPending, szComp, sizeof szComp, &fTooLong)) {
        size_t cchHost = strlen(pway->szHost);

        if (fTooLong)
            return FailOnWay(pway->szHost, ERROR_FILENAME_EXCED_RANGE, "a name is too long");
        if (strcmp(szComp, ".") == 0)
            continue;
        rc = PassThrough(pway, *pfd, &fShared);
        if (rc != NO_ERROR)
            return rc;
        if (strcmp(szComp, "..") == 0) {
            fd = SYS("open", openat(*pfd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
            if (fd < 0)
                return FailOnWay(pway->szHost, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
            close(*pfd);
            *pfd = fd;
            char *pchSlash = strrchr(pway->szHost, '/');
            if (pchSlash != NULL) /* "" stays: ".." of "/" is "/" */
                *pchSlash = '\0';
            continue;
        }
        if (!Append(pway->szHost, "/") || !Append(pway->szHost, szComp))
            return FailOnWay(pway->szHost, ERROR_FILENAME_EXCED_RANGE, "the path is too long");
        fd = SYS("open", openat(*pfd, szComp, O_PATH | O_NOFOLLOW | O_CLOEXEC), -1);
        if (fd < 0)
            return FailOnWay(pway->szHost, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
        if (SYS("fstat", fstat(fd, &st), -1) != 0) {
            CloseKeep(fd);
            return FailOnWay(pway->szHost, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
        }
        if (S_ISDIR(st.st_mode)) {
            close(*pfd);
            *pfd = fd;
            continue;
        }
        if (!S_ISLNK(st.st_mode) && pfdFile != NULL && S_ISREG(st.st_mode) &&
            !HasComponent(szPending)) {
            *pfdFile = fd;
            return NO_ERROR;
        }
        if (!S_ISLNK(st.st_mode)) {
            close(fd);
            return FailOnWay(pway->szHost, ERROR_PATH_NOT_FOUND, "Not a directory");
        }

        ssize_t cch = SYS("readlink", readlinkat(fd, "", szLink, sizeof szLink), -1);
        CloseKeep(fd);
        if (cch < 0)
            return FailOnWay(pway->szHost, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
        if (fShared && (rc = NoteOwner(pway, st.st_uid, pway->szHost)) != NO_ERROR)
            return rc;
        if (++pway->cLinks > MAX_LINKS)
            return FailOnWay(pway->szHost, ERROR_PATH_NOT_FOUND,
                             "Too many levels of symbolic links");
        if (cch == 0)
            return FailOnWay(pway->szHost, ERROR_PATH_NOT_FOUND, "No such file or directory");
        if ((size_t)cch >= sizeof szLink || !PrependLink(szLink, cch, szPending))
            return FailOnWay(pway->szHost, ERROR_FILENAME_EXCED_RANGE, "a symlink is too long");
        pway->szHost[cchHost] = '\0'; /* the link's name goes, its target follows */
        if (szPending[0] == '/') {
            fd = SYS("open", open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
            if (fd < 0)
                return FailOnWay("/", PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
            close(*pfd);
            *pfd = fd;
            pway->szHost[0] = '\0';
        }
    }
    return NO_ERROR;
}

/*
** Opens the directory pszPath (relative to the working directory when it
** does not begin with '/') as the way to a drive: *pfd (O_PATH), checked.
*/
static APIRET OpenWay(WAY *pway, const char *pszPath, int *pfd)
{
    static char szPending[PATH_MAX];
    APIRET rc;

    pway->uidOwner = NO_OWNER;
    pway->szOwned[0] = pway->szHost[0] = '\0';
    pway->cLinks = 0;
    szPending[0] = '\0';
    if (pszPath[0] != '/' &&
        SYS("getcwd", getcwd(szPending, sizeof szPending), (char *)NULL) == NULL)
        return FailOnWay(".", PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    if (pszPath[0] != '/' && !Append(szPending, "/"))
        return FailOnWay(pszPath, ERROR_FILENAME_EXCED_RANGE, "the path is too long");
    if (!Append(szPending, pszPath))
        return FailOnWay(pszPath, ERROR_FILENAME_EXCED_RANGE, "the path is too long");
    *pfd = SYS("open", open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
    if (*pfd < 0)
        return FailOnWay("/", PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    rc = FollowWay(pway, pfd, szPending);
    if (rc != NO_ERROR) {
        close(*pfd);
        *pfd = -1;
    }
    return rc;
}

/* The end of the way: fd, the drive's directory, decides whose drive it is. */
static APIRET CheckDriveOwner(WAY *pway, int fd)
{
    struct stat st;

    if (SYS("fstat", fstat(fd, &st), -1) != 0)
        return FailOnWay(pway->szHost, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    if (pway->uidOwner != NO_OWNER && pway->uidOwner != st.st_uid)
        return FailOnWay(pway->szOwned, ERROR_ACCESS_DENIED, szOtherOwner);
    return NO_ERROR;
}

/* The directories walked beneath the drive so far, from its root down. */
typedef struct _WALK {
    int afd[MAX_DEPTH];     /* O_PATH descriptors */
    size_t acch[MAX_DEPTH]; /* length of szHost at each */
    int c;
    const char
        *pszOut; /* why a symlink out of the root is refused: a drive's, a host directory's */
    char szHost[PATH_MAX];
} WALK;

static void Unwind(WALK *pw)
{
    while (pw->c > 0)
        close(pw->afd[--pw->c]);
}

static APIRET FailAt(WALK *pw, APIRET rc, const char *pszReason)
{
    int err = errno;

    PlatSetFailureHost(pw->szHost, strlen(pw->szHost));
    Unwind(pw);
    errno = err;
    return PlatFail(rc, pszReason);
}

/* Starts the walk at fdRoot, the drive's directory, named pszDir/pszEntry in messages. */
static void StartWalk(WALK *pw, int fdRoot, const char *pszDir, const char *pszEntry)
{
    snprintf(pw->szHost, sizeof pw->szHost, "%s%s%s", pszDir, pszEntry != NULL ? "/" : "",
             pszEntry != NULL ? pszEntry : "");
    pw->afd[0] = fdRoot;
    pw->acch[0] = strlen(pw->szHost);
    pw->c = 1;
    pw->pszOut = pszEntry != NULL ? szOutOfDrive : szOutOfDirectory;
}

/* Whether a directory is sticky and others may write to it: its entries may be anyone's. */
static bool SharedSticky(const struct stat *pstDir)
{
    return (pstDir->st_mode & S_ISVTX) != 0 && (pstDir->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

/* Whether the user running the program is in group gid. */
static bool InMyGroups(gid_t gid)
{
    gid_t agid[256];
    int c = getgroups(sizeof agid / sizeof agid[0], agid);

    if (gid == getegid())
        return true;
    for (int i = 0; i < c; i++)
        if (agid[i] == gid)
            return true;
    return false;
}

/* Whether the file's mode alone lets the user uid (of group gid) write it, as without privilege. */
static bool ModeLetsWrite(const struct stat *pst, uid_t uid, bool fInGroup)
{
    if (pst->st_uid == uid)
        return (pst->st_mode & S_IWUSR) != 0;
    if (fInGroup)
        return (pst->st_mode & S_IWGRP) != 0;
    return (pst->st_mode & S_IWOTH) != 0;
}

static const char szForeignLink[] =
    "a symlink in a sticky directory others may write to, belonging to neither the directory's "
    "owner nor the user running the program";
static const char szForeignFile[] =
    "in a sticky directory others may write to, it belongs to neither the directory's owner nor "
    "the user running the program";
static const char szForeignInDrive[] =
    "belongs to a user other than the drive's owner, and the drive's owner could not write it";

/*
** The kernel's rules for what other users leave in shared places, applied
** whatever the system's settings (fs.protected_symlinks, _regular and
** _hardlinks), and the rule of a drive that another user owns, to the file
** found: pst is the file, pstDir its directory, pstDrive the drive's.
*/
static const char *WhyNotTheFile(const struct stat *pst, const struct stat *pstDir,
                                 const struct stat *pstDrive, bool fWrite, char *szWhy,
                                 size_t cbWhy)
{
    uid_t uidMe = geteuid();

    if (pst->st_nlink > 1 && pst->st_uid != uidMe &&
        !ModeLetsWrite(pst, uidMe, InMyGroups(pst->st_gid))) {
        snprintf(szWhy, cbWhy,
                 "has %lu names and the user running the program could not write it without "
                 "privilege: a hard link is not followed into it",
                 (unsigned long)pst->st_nlink);
        return szWhy;
    }
    if (fWrite && SharedSticky(pstDir) && pst->st_uid != pstDir->st_uid && pst->st_uid != uidMe)
        return szForeignFile;
    uid_t uidDrive = pstDrive->st_uid;
    if (uidDrive != uidMe && uidDrive != 0 && pst->st_uid != uidDrive &&
        !ModeLetsWrite(pst, uidDrive, pst->st_gid == pstDrive->st_gid))
        return szForeignInDrive;
    return NULL;
}

/*
** Walks szPending from the root pw->afd[0] to a regular file.  Symlinks are
** followed while they stay beneath the root, cLinks of them already on the
** way there, and in a sticky directory others may write to only when they
** belong to its owner or to the user running the program; on success the
** file's O_PATH descriptor and name are in pr, and its directory stays on
** the walk.
*/
static APIRET WalkToFile(WALK *pw, char *szPending, int cLinks, ULONG flResolve, RESOLVED *pr)
{
    static char szLink[PATH_MAX];
    char szComp[NAME_MAX + 1];
    const char *pszReason;
    bool fTooLong;

    while (TakeComponent(szPending, szComp, sizeof szComp, &fTooLong)) {
        bool fLast = !HasComponent(szPending);
        int fdTop = pw->afd[pw->c - 1];
        Match match;
        struct stat st;

        if (fTooLong)
            return FailAt(pw, ERROR_FILENAME_EXCED_RANGE, "a name is too long");
        if (strcmp(szComp, ".") == 0)
            continue;
        if (strcmp(szComp, "..") == 0) {
            if (pw->c == 1)
                return FailAt(pw, ERROR_ACCESS_DENIED, pw->pszOut);
            close(pw->afd[--pw->c]);
            pw->szHost[pw->acch[pw->c - 1]] = '\0';
            continue;
        }

        if (FindEntry(fdTop, szComp, pr->szName, &match, &pszReason) != 0)
            return FailAt(pw, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), pszReason);
        if (!Append(pw->szHost, "/") ||
            !Append(pw->szHost, match == MATCH_ONE ? pr->szName : szComp))
            return FailAt(pw, ERROR_FILENAME_EXCED_RANGE, "the path is too long");
        if (match == MATCH_SEVERAL)
            return FailAt(pw, ERROR_OPEN_FAILED, "several names differ from it only in case");
        if (match == MATCH_NONE)
            return FailAt(pw, fLast ? ERROR_OPEN_FAILED : ERROR_PATH_NOT_FOUND,
                          "No such file or directory");

        int fd = SYS("open", openat(fdTop, pr->szName, O_PATH | O_NOFOLLOW | O_CLOEXEC), -1);
        if (fd < 0)
            return FailAt(pw, PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
        if (SYS("fstat", fstat(fd, &st), -1) != 0) {
            CloseKeep(fd);
            return FailAt(pw, PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
        }

        if (S_ISLNK(st.st_mode)) {
            struct stat stDir;
            ssize_t cch = SYS("readlink", readlinkat(fd, "", szLink, sizeof szLink), -1);
            CloseKeep(fd);
            if (cch < 0)
                return FailAt(pw, PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
            if (SYS("fstat", fstat(fdTop, &stDir), -1) != 0)
                return FailAt(pw, PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
            if (SharedSticky(&stDir) && st.st_uid != stDir.st_uid && st.st_uid != geteuid())
                return FailAt(pw, ERROR_ACCESS_DENIED, szForeignLink);
            if (++cLinks > MAX_LINKS)
                return FailAt(pw, ERROR_PATH_NOT_FOUND, "Too many levels of symbolic links");
            if (cch == 0 || szLink[0] == '/')
                return FailAt(pw, ERROR_ACCESS_DENIED, pw->pszOut);
            /* the target's components come first, then what was left */
            if ((size_t)cch >= sizeof szLink || !PrependLink(szLink, cch, szPending))
                return FailAt(pw, ERROR_FILENAME_EXCED_RANGE, "a symlink is too long");
            pw->szHost[pw->acch[pw->c - 1]] = '\0';
            continue;
        }
        if (S_ISDIR(st.st_mode) && HasComponent(szPending)) {
            if (pw->c == MAX_DEPTH) {
                close(fd);
                return FailAt(pw, ERROR_FILENAME_EXCED_RANGE, "the path is too deep");
            }
            pw->afd[pw->c] = fd;
            pw->acch[pw->c++] = strlen(pw->szHost);
            continue;
        }
        if (HasComponent(szPending)) {
            close(fd);
            return FailAt(pw, ERROR_PATH_NOT_FOUND, "Not a directory");
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            return FailAt(pw, ERROR_ACCESS_DENIED,
                          S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file");
        }
        struct stat stDir, stDrive;
        char szWhy[160];
        const char *pszWhy = NULL;
        if (SYS("fstat", fstat(fdTop, &stDir), -1) != 0 ||
            SYS("fstat", fstat(pw->afd[0], &stDrive), -1) != 0) {
            CloseKeep(fd);
            return FailAt(pw, PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
        }
        if ((flResolve & RESOLVE_FOLLOW_LINKS) == 0)
            pszWhy = WhyNotTheFile(&st, &stDir, &stDrive, (flResolve & RESOLVE_FOR_WRITE) != 0,
                                   szWhy, sizeof szWhy);
        if (pszWhy != NULL) {
            close(fd);
            return FailAt(pw, ERROR_ACCESS_DENIED, pszWhy);
        }
        pr->fdPath = fd;
        pr->st = st;
        return NO_ERROR;
    }
    return FailAt(pw, ERROR_OPEN_FAILED, "the path names no file");
}

/*
** The rules WhyNotTheFile applies to a file found beneath a drive, applied
** to a disk image a drive entry leads to (fdImage), found in directory
** fdDir: the hard-link rule, the sticky rule (fWrite) and the third-user
** rule, with the image its own drive (its owner is the drive's, whom the
** way must then belong to: CheckDriveOwner).  NULL, or why not.
*/
static const char *WhyNotTheImage(int fdImage, int fdDir, bool fWrite, char *szWhy, size_t cbWhy)
{
    struct stat st, stDir;

    if (SYS("fstat", fstat(fdImage, &st), -1) != 0 || SYS("fstat", fstat(fdDir, &stDir), -1) != 0) {
        snprintf(szWhy, cbWhy, "%s", strerror(errno));
        return szWhy;
    }
    return WhyNotTheFile(&st, &stDir, &st, fWrite, szWhy, cbWhy);
}

/*
** The root of an OS/2 name: the drive's directory; szPending its path.
** With pfdImage, a drive entry that leads to a regular file is a disk
** image: *pfdImage is that file (O_PATH), its host path in pw->szHost, and
** nothing is walked; else -1.  flResolve as PlatResolveName's.
*/
static APIRET OpenDrive(const char *pszName, WAY *pway, WALK *pw, char *szPending,
                        int *pfdImage = NULL, ULONG flResolve = 0)
{
    const char *pszDrives = getenv("OS2_DRIVES");
    char szEntry[3] = {pszName[0], ':', '\0'}, szFound[NAME_MAX + 1];
    const char *pch = pszName + 2, *pszReason;
    Match match = MATCH_NONE;
    bool fShared;
    APIRET rc;
    int fd;

    if (pszDrives == NULL || pszDrives[0] == '\0')
        return PlatFail(ERROR_INVALID_DRIVE, "OS2_DRIVES is not set");
    snprintf(pw->szHost, sizeof pw->szHost, "%s/%s", pszDrives, szEntry);
    PlatSetFailureHost(pw->szHost, strlen(pw->szHost));
    if (*pch != '\\' && *pch != '/')
        return PlatFail(ERROR_PATH_NOT_FOUND, "not a path from the drive's root");

    /* the path, '/'-separated; "." and ".." are no OS/2 components here */
    size_t cch = 0;
    for (; *pch != '\0'; pch++) {
        if (cch + 2 >= PATH_MAX)
            return PlatFail(ERROR_FILENAME_EXCED_RANGE, "the path is too long");
        szPending[cch++] = *pch == '\\' ? '/' : *pch;
    }
    szPending[cch] = '\0';
    for (char *pszComp = szPending; *pszComp != '\0';) {
        size_t cchComp = strcspn(pszComp, "/");
        if ((cchComp == 1 && pszComp[0] == '.') ||
            (cchComp == 2 && pszComp[0] == '.' && pszComp[1] == '.'))
            return PlatFail(ERROR_PATH_NOT_FOUND, "\".\" and \"..\" are not accepted");
        pszComp += cchComp + (pszComp[cchComp] == '/');
    }

    /* the drive's entry in OS2_DRIVES, and the way through it to the drive */
    rc = OpenWay(pway, pszDrives, &fd);
    if (rc != NO_ERROR)
        return rc == ERROR_ACCESS_DENIED ? rc : ERROR_INVALID_DRIVE;
    rc = PassThrough(pway, fd, &fShared);
    if (rc == NO_ERROR && FindEntry(fd, szEntry, szFound, &match, &pszReason) != 0)
        rc = FailOnWay(pway->szHost, ERROR_INVALID_DRIVE, pszReason);
    else if (rc == NO_ERROR && match != MATCH_ONE)
        rc = PlatFail(ERROR_INVALID_DRIVE,
                      match == MATCH_SEVERAL ? "several entries name the drive" : "no such drive");
    if (rc == NO_ERROR) {
        static char szEntryWay[NAME_MAX + 1];
        snprintf(szEntryWay, sizeof szEntryWay, "%s", szFound);
        rc = FollowWay(pway, &fd, szEntryWay, pfdImage);
        if (rc != NO_ERROR && rc != ERROR_ACCESS_DENIED)
            rc = ERROR_INVALID_DRIVE;
    }
    if (rc == NO_ERROR && pfdImage != NULL && *pfdImage >= 0) {
        char szWhy[160];
        const char *pszWhy =
            (flResolve & RESOLVE_FOLLOW_LINKS) == 0
                ? WhyNotTheImage(*pfdImage, fd, (flResolve & RESOLVE_FOR_WRITE) != 0, szWhy,
                                 sizeof szWhy)
                : NULL;
        rc = pszWhy != NULL ? FailOnWay(pway->szHost, ERROR_ACCESS_DENIED, pszWhy)
                            : CheckDriveOwner(pway, *pfdImage);
        close(fd);
        if (rc != NO_ERROR) {
            close(*pfdImage);
            *pfdImage = -1;
            return rc;
        }
        snprintf(pw->szHost, sizeof pw->szHost, "%s/%s", pszDrives, szFound);
        return NO_ERROR;
    }
    if (rc == NO_ERROR)
        rc = CheckDriveOwner(pway, fd);
    if (rc != NO_ERROR) {
        close(fd);
        return rc;
    }
    StartWalk(pw, fd, pszDrives, szFound);
    return NO_ERROR;
}

/*
** The root of a host path.  Its directory, as it is named (relative to the
** working directory when it does not begin with '/'), is reached as the way
** to a drive, and the file's name is walked beneath it.  With fFollow
** instead every symlink of the whole path is followed first.
*/
static APIRET OpenHostDirectory(const char *pszName, bool fFollow, WAY *pway, WALK *pw,
                                char *szPending)
{
    static char szDir[PATH_MAX];
    bool fSlash = false;
    char *pszSlash;
    APIRET rc;
    int fd;

    PlatSetFailureHost(pszName, strlen(pszName));
    if (fFollow) {
        if (SYS("realpath", realpath(pszName, szDir), (char *)NULL) == NULL)
            return PlatFail(PlatFromErrno(errno, ERROR_OPEN_FAILED), NULL);
    } else {
        szDir[0] = '\0';
        if (pszName[0] != '/' && SYS("getcwd", getcwd(szDir, sizeof szDir), (char *)NULL) == NULL)
            return PlatFail(PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
        if ((pszName[0] != '/' && !Append(szDir, "/")) || !Append(szDir, pszName))
            return PlatFail(ERROR_FILENAME_EXCED_RANGE, "the path is too long");
    }
    for (size_t cch = strlen(szDir); cch > 1 && szDir[cch - 1] == '/'; cch--) {
        szDir[cch - 1] = '\0';
        fSlash = true;
    }
    pszSlash = strrchr(szDir, '/');
    if (pszSlash == NULL || pszSlash[1] == '\0')
        return PlatFail(ERROR_ACCESS_DENIED, "Is a directory");
    /* a trailing slash: the name must be a directory, and is no file */
    snprintf(szPending, PATH_MAX, "%s%s", pszSlash + 1, fSlash ? "/." : "");
    *pszSlash = '\0'; /* szDir is the directory, "" for "/" */

    if (fFollow) {
        fd =
            SYS("open", open(szDir[0] != '\0' ? szDir : "/", O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
        if (fd < 0)
            return PlatFail(PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    } else {
        rc = OpenWay(pway, szDir[0] != '\0' ? szDir : "/", &fd);
        if (rc == NO_ERROR && (rc = CheckDriveOwner(pway, fd)) != NO_ERROR)
            close(fd);
        if (rc != NO_ERROR)
            return rc;
    }
    StartWalk(pw, fd, szDir, NULL);
    return NO_ERROR;
}

APIRET PlatResolveName(const char *pszName, ULONG flResolve, RESOLVED *pr)
{
    static WALK walk; /* large; the layer is single-threaded */
    static WAY way;
    static char szPending[PATH_MAX];
    APIRET rc;

    pr->fdDir = pr->fdPath = -1;
    pr->fImage = false;
    listings.iResolution++;
    walk.c = 0;
    way.cLinks = 0;
    if (pszName[0] == '\0')
        return PlatFail(ERROR_FILE_NOT_FOUND, "No such file or directory");
    if (IsLetter((unsigned char)pszName[0]) && pszName[1] == ':') {
        int fdImage = -1;
        rc = OpenDrive(pszName, &way, &walk, szPending,
                       (flResolve & RESOLVE_IMAGES) != 0 ? &fdImage : NULL, flResolve);
        if (rc == NO_ERROR && fdImage >= 0) {
            ForgetListings();
            pr->fdPath = fdImage;
            snprintf(pr->szHost, sizeof pr->szHost, "%s", walk.szHost);
            pr->fImage = true;
            return NO_ERROR;
        }
    } else
        rc = OpenHostDirectory(pszName, (flResolve & RESOLVE_FOLLOW_LINKS) != 0, &way, &walk,
                               szPending);
    if (rc == NO_ERROR)
        rc = WalkToFile(&walk, szPending, way.cLinks, flResolve, pr); /* MAX_LINKS in all */
    if (!listings.fKeep)
        ForgetListings();
    if (rc != NO_ERROR)
        return rc;

    pr->fdDir =
        SYS("open", openat(walk.afd[walk.c - 1], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    if (pr->fdDir < 0) {
        CloseKeep(pr->fdPath);
        pr->fdPath = -1;
        return FailAt(&walk, PlatFromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    }
    snprintf(pr->szHost, sizeof pr->szHost, "%s", walk.szHost);
    PlatSetFailureHost(pr->szHost, strlen(pr->szHost));
    Unwind(&walk);
    return NO_ERROR;
}

void PlatCloseResolved(RESOLVED *pr)
{
    if (pr->fdPath >= 0)
        close(pr->fdPath);
    if (pr->fdDir >= 0)
        close(pr->fdDir);
    pr->fdPath = pr->fdDir = -1;
}
