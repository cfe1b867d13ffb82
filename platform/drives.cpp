/*
** Names to files: OS/2 drive letters through the OS2_DRIVES directory,
** backslash-separated components found ignoring ASCII case, host paths,
** and a walk that never leaves the drive it started in.
*/
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "textrules.h"
#include "posix.h"

#define MAX_DEPTH 64 /* directories from the drive's root to the file */
#define MAX_LINKS 40 /* symlinks followed for one name, as the kernel allows */

static const char szOutOfDrive[] = "a symlink leads out of the drive";

static bool IsLetter(unsigned char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

static bool SameIgnoringCase(const char *pszA, const char *pszB)
{
    while (*pszA != '\0' && ToUpper(*pszA) == ToUpper(*pszB)) {
        pszA++;
        pszB++;
    }
    return *pszA == *pszB;
}

static bool Append(char *szPath, const char *psz)
{
    size_t cchPath = strlen(szPath), cch = strlen(psz);

    if (cchPath + cch >= PATH_MAX)
        return false;
    memcpy(szPath + cchPath, psz, cch + 1);
    return true;
}

enum Match { MATCH_NONE, MATCH_ONE, MATCH_SEVERAL };

/*
** Finds the entry of directory fdDir named pszName: the exact name when it
** exists, else the one entry equal to it ignoring case, whose name goes to
** szFound (NAME_MAX + 1 bytes).  Fails only to list the directory (-1).
*/
static int FindEntry(int fdDir, const char *pszName, char *szFound, Match *pMatch)
{
    struct stat st;
    int fdList;
    DIR *pDir;

    *pMatch = MATCH_NONE;
    if (SYS("fstatat", fstatat(fdDir, pszName, &st, AT_SYMLINK_NOFOLLOW), -1) == 0) {
        snprintf(szFound, NAME_MAX + 1, "%s", pszName);
        *pMatch = MATCH_ONE;
        return 0;
    }
    if (errno != ENOENT)
        return -1;
    fdList = SYS("open", openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    if (fdList < 0)
        return -1;
    pDir = SYS("readdir", fdopendir(fdList), (DIR *)NULL);
    if (pDir == NULL) {
        close(fdList);
        return -1;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        if (!SameIgnoringCase(pEntry->d_name, pszName))
            continue;
        if (*pMatch == MATCH_ONE) {
            *pMatch = MATCH_SEVERAL;
            break;
        }
        *pMatch = MATCH_ONE;
        snprintf(szFound, NAME_MAX + 1, "%s", pEntry->d_name);
    }
    closedir(pDir);
    return 0;
}

/* The directories walked so far, from the drive's root down. */
typedef struct _WALK {
    int afd[MAX_DEPTH];     /* O_PATH descriptors */
    size_t acch[MAX_DEPTH]; /* length of szHost at each */
    int c;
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

    SetFailureHost(pw->szHost, strlen(pw->szHost));
    Unwind(pw);
    errno = err;
    return Fail(rc, pszReason);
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
** Walks szPending from the root pw->afd[0] to a regular file.  Symlinks are
** followed while they stay beneath the root; on success the file's O_PATH
** descriptor and name are in pr, and its directory stays on the walk.
*/
static APIRET WalkToFile(WALK *pw, char *szPending, RESOLVED *pr)
{
    char szComp[NAME_MAX + 1], szLink[PATH_MAX];
    int cLinks = 0;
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
                return FailAt(pw, ERROR_ACCESS_DENIED, szOutOfDrive);
            close(pw->afd[--pw->c]);
            pw->szHost[pw->acch[pw->c - 1]] = '\0';
            continue;
        }

        if (FindEntry(fdTop, szComp, pr->szName, &match) != 0)
            return FailAt(pw, FromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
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
            return FailAt(pw, FromErrno(errno, ERROR_OPEN_FAILED), NULL);
        if (SYS("fstat", fstat(fd, &st), -1) != 0) {
            close(fd);
            return FailAt(pw, FromErrno(errno, ERROR_OPEN_FAILED), NULL);
        }

        if (S_ISLNK(st.st_mode)) {
            ssize_t cch = SYS("readlink", readlinkat(fd, "", szLink, sizeof szLink), -1);
            close(fd);
            if (cch < 0)
                return FailAt(pw, FromErrno(errno, ERROR_OPEN_FAILED), NULL);
            if ((size_t)cch >= sizeof szLink || cch + strlen(szPending) + 2 > sizeof szLink)
                return FailAt(pw, ERROR_FILENAME_EXCED_RANGE, "a symlink is too long");
            if (++cLinks > MAX_LINKS)
                return FailAt(pw, ERROR_PATH_NOT_FOUND, "Too many levels of symbolic links");
            if (cch == 0 || szLink[0] == '/')
                return FailAt(pw, ERROR_ACCESS_DENIED, szOutOfDrive);
            /* the target's components come first, then what was left */
            szLink[cch] = '/';
            memcpy(szLink + cch + 1, szPending, strlen(szPending) + 1);
            memcpy(szPending, szLink, strlen(szLink) + 1);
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
        pr->fdPath = fd;
        pr->st = st;
        return NO_ERROR;
    }
    return FailAt(pw, ERROR_OPEN_FAILED, "the path names no file");
}

/* The root of an OS/2 name: the drive's directory; szPending its path. */
static APIRET OpenDrive(const char *pszName, WALK *pw, char *szPending)
{
    const char *pszDrives = getenv("OS2_DRIVES");
    char szEntry[3] = {pszName[0], ':', '\0'}, szFound[NAME_MAX + 1];
    const char *pch = pszName + 2;
    Match match = MATCH_NONE;
    int fdDrives, fd = -1;

    if (pszDrives == NULL || pszDrives[0] == '\0')
        return Fail(ERROR_INVALID_DRIVE, "OS2_DRIVES is not set");
    snprintf(pw->szHost, sizeof pw->szHost, "%s/%s", pszDrives, szEntry);
    SetFailureHost(pw->szHost, strlen(pw->szHost));
    if (*pch != '\\' && *pch != '/')
        return Fail(ERROR_PATH_NOT_FOUND, "not a path from the drive's root");

    /* the path, '/'-separated; "." and ".." are no OS/2 components here */
    size_t cch = 0;
    for (; *pch != '\0'; pch++) {
        if (cch + 2 >= PATH_MAX)
            return Fail(ERROR_FILENAME_EXCED_RANGE, "the path is too long");
        szPending[cch++] = *pch == '\\' ? '/' : *pch;
    }
    szPending[cch] = '\0';
    for (char *pszComp = szPending; *pszComp != '\0';) {
        size_t cchComp = strcspn(pszComp, "/");
        if ((cchComp == 1 && pszComp[0] == '.') ||
            (cchComp == 2 && pszComp[0] == '.' && pszComp[1] == '.'))
            return Fail(ERROR_PATH_NOT_FOUND, "\".\" and \"..\" are not accepted");
        pszComp += cchComp + (pszComp[cchComp] == '/');
    }

    fdDrives = SYS("open", open(pszDrives, O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
    if (fdDrives < 0) {
        SetFailureHost(pszDrives, strlen(pszDrives));
        return Fail(ERROR_INVALID_DRIVE, NULL);
    }
    if (FindEntry(fdDrives, szEntry, szFound, &match) == 0 && match == MATCH_ONE)
        fd = SYS("open", openat(fdDrives, szFound, O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
    close(fdDrives);
    if (fd < 0)
        return Fail(ERROR_INVALID_DRIVE,
                    match == MATCH_SEVERAL ? "several entries name the drive" : "no such drive");
    snprintf(pw->szHost, sizeof pw->szHost, "%s/%s", pszDrives, szFound);
    pw->afd[0] = fd;
    pw->acch[0] = strlen(pw->szHost);
    pw->c = 1;
    return NO_ERROR;
}

/* The root of a host path: its directory, after every symlink is followed. */
static APIRET OpenHostDirectory(const char *pszName, WALK *pw, char *szPending)
{
    char szReal[PATH_MAX];
    char *pszSlash;
    int fd;

    snprintf(pw->szHost, sizeof pw->szHost, "%s", pszName);
    SetFailureHost(pw->szHost, strlen(pw->szHost));
    if (SYS("realpath", realpath(pszName, szReal), (char *)NULL) == NULL)
        return Fail(FromErrno(errno, ERROR_OPEN_FAILED), NULL);
    pszSlash = strrchr(szReal, '/');
    if (pszSlash == NULL || pszSlash[1] == '\0')
        return Fail(ERROR_ACCESS_DENIED, "Is a directory");
    snprintf(szPending, PATH_MAX, "%s", pszSlash + 1);
    if (pszSlash == szReal)
        pszSlash++; /* a file in "/" */
    *pszSlash = '\0';
    fd = SYS("open", open(szReal, O_PATH | O_DIRECTORY | O_CLOEXEC), -1);
    if (fd < 0)
        return Fail(FromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    snprintf(pw->szHost, sizeof pw->szHost, "%s", strcmp(szReal, "/") == 0 ? "" : szReal);
    pw->afd[0] = fd;
    pw->acch[0] = strlen(pw->szHost);
    pw->c = 1;
    return NO_ERROR;
}

APIRET ResolveName(const char *pszName, RESOLVED *pr)
{
    static WALK walk; /* large; the layer is single-threaded */
    static char szPending[PATH_MAX];
    APIRET rc;

    pr->fdDir = pr->fdPath = -1;
    walk.c = 0;
    if (pszName[0] == '\0')
        return Fail(ERROR_FILE_NOT_FOUND, "No such file or directory");
    if (IsLetter((unsigned char)pszName[0]) && pszName[1] == ':')
        rc = OpenDrive(pszName, &walk, szPending);
    else
        rc = OpenHostDirectory(pszName, &walk, szPending);
    if (rc == NO_ERROR)
        rc = WalkToFile(&walk, szPending, pr);
    if (rc != NO_ERROR)
        return rc;

    pr->fdDir =
        SYS("open", openat(walk.afd[walk.c - 1], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    if (pr->fdDir < 0) {
        close(pr->fdPath);
        pr->fdPath = -1;
        return FailAt(&walk, FromErrno(errno, ERROR_PATH_NOT_FOUND), NULL);
    }
    snprintf(pr->szHost, sizeof pr->szHost, "%s", walk.szHost);
    SetFailureHost(pr->szHost, strlen(pr->szHost));
    Unwind(&walk);
    return NO_ERROR;
}

void CloseResolved(RESOLVED *pr)
{
    if (pr->fdPath >= 0)
        close(pr->fdPath);
    if (pr->fdDir >= 0)
        close(pr->fdDir);
    pr->fdPath = pr->fdDir = -1;
}
