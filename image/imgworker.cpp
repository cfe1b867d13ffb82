/*
** The workers that serve the image backend's calls with the rights of the
** images' owner (imgworker.h), and this process's side of them.
**
** The worker is forked before its appliance is made, and runs this very
** program again (by its name, else /proc/self/exe; caught before main), so
** that nothing of this process's memory is in it: its own duplicates of the
** images' descriptors, the socket and standard error (a pipe this process
** relays) kept, all above 0 to 2, every other one closed, the signal
** handlers at their defaults, an environment of the owner's (HOME,
** TMPDIR=/tmp, LIBGUESTFS_CACHEDIR=/var/tmp, where libguestfs keeps its
** appliance per uid, and what libguestfs reads).  Then, told who it
** becomes: the owner's groups (initgroups from the passwd entry, none
** without one), its gid and uid as real, effective and saved ids, checked,
** and root checked to be out of reach (no capability left either); no new
** privileges; dumpable again, so that qemu, running as the same user,
** can open the images as /proc/WORKER/fd/N.  It dies with this process
** (the parent-death signal); libguestfs's recovery process ends its qemu
** when it dies.
**
** The messages: a header (type, length) and a fixed part, and for a file
** its bytes.  Lengths are checked before anything is read; an answer that
** is not what was asked, too long, unterminated or out of range ends the
** worker, and its machine is no longer used.
*/
#include "imgworker.h"
#include "imgappliance.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "failure.h"
#include "textrules.h"

#define MAX_WORKERS 8
#define WORKER_MAX_FILES 16
#define WORKER_MAX_RELAY (1024 * 1024) /* of a worker's standard error shown */
#define GID_NOGROUP 65534              /* the group of an owner without a passwd entry */

enum {
    WREQ_MACHINE = 1,
    WREQ_OPEN,
    WREQ_COMMIT,
    WREQ_CLOSE,
    WREQ_DRIVES,
    WREQ_END,
    WANS_READY = 0x40,
};
#define WANSWER_OF(uReq) ((uint32_t)(uReq) | 0x80u)

typedef struct _WHEAD {
    uint32_t uType;
    uint32_t cb; /* of what follows */
} WHEAD;

typedef struct _WMACHINEREQ {
    uint32_t cDisks, fWrite;
    IMAGEDISK aDisk[IMAGE_MAX_DISKS];
} WMACHINEREQ;

typedef struct _WOPENREQ {
    uint32_t iMachine, fWrite;
    CHAR chLetter;
    CHAR szPath[1024];
} WOPENREQ;

typedef struct _WCOMMITREQ {
    uint32_t iFile, fBackup, cbNew; /* the new bytes follow */
    CHAR szBackup[NAME_MAX + 1];
} WCOMMITREQ;

typedef struct _WFILEREQ {
    uint32_t iFile;
} WFILEREQ;

typedef struct _WDRIVESREQ {
    uint32_t iMachine, cMax;
} WDRIVESREQ;

/* The head of every answer: the result, one value, the reason. */
typedef struct _WANSWER {
    uint32_t rc, ulValue;
    CHAR szReason[IMAGE_CCH_REASON];
} WANSWER;

/* An open's answer; its bytes follow on success. */
typedef struct _WOPENANSWER {
    WANSWER a; /* ulValue: the worker's file */
    CHAR szGuest[sizeof((IMAGEFILE *)0)->szGuest];
    CHAR szHost[sizeof((IMAGEFILE *)0)->szHost];
    uint32_t ulMode, cbRead;
    int32_t lUid, lGid;
    int64_t llAtime, llAtimeNs;
} WOPENANSWER;

static APIRET Say(PSZ pszReason, ULONG cbReason, APIRET rc, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
static APIRET Say(PSZ pszReason, ULONG cbReason, APIRET rc, const char *pszFormat, ...)
{
    va_list va;

    va_start(va, pszFormat);
    vsnprintf(pszReason, cbReason, pszFormat, va);
    va_end(va);
    return rc;
}

#ifdef CSYS_HAVE_GUESTFS

static bool SendAll(int fd, const void *pv, size_t cb)
{
    const char *pch = (const char *)pv;
    while (cb > 0) {
        ssize_t cbDone = send(fd, pch, cb, MSG_NOSIGNAL);
        if (cbDone < 0 && errno == EINTR)
            continue;
        if (cbDone <= 0)
            return false;
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

/* A message: its header, a fixed part and bytes after it. */
static bool SendMessage(int fd, uint32_t uType, const void *pvFixed, size_t cbFixed,
                        const void *pvMore, size_t cbMore)
{
    WHEAD h = {uType, (uint32_t)(cbFixed + cbMore)};
    return SendAll(fd, &h, sizeof h) && SendAll(fd, pvFixed, cbFixed) &&
           (cbMore == 0 || SendAll(fd, pvMore, cbMore));
}

/* ---------------------------------------------------------------------- */
/* The worker's side                                                       */
/* ---------------------------------------------------------------------- */

/* The owner the worker becomes, looked up by this process. */
typedef struct _OWNER {
    uid_t uid;
    gid_t gid;
    bool fPasswd; /* there is a passwd entry: its groups are taken */
    char szName[256];
    char szHome[PATH_MAX];
} OWNER;

/* The worker's first message, after its exec: who it becomes, and how it reports. */
typedef struct _WSETUP {
    OWNER owner;
    int32_t pidParent;
    uint32_t fProgress, fVerbose;
    CHAR szIdent[32];
    uint32_t ulTimeLimitS; /* ImageSetTimeLimit's */
} WSETUP;

static bool RecvAll(int fd, void *pv, size_t cb)
{
    char *pch = (char *)pv;
    while (cb > 0) {
        ssize_t cbDone = recv(fd, pch, cb, 0);
        if (cbDone < 0 && errno == EINTR)
            continue;
        if (cbDone <= 0)
            return false;
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

static bool Answer(int fd, uint32_t uType, APIRET rc, ULONG ulValue, PCSZ pszReason)
{
    WANSWER a;
    memset(&a, 0, sizeof a);
    a.rc = rc;
    a.ulValue = ulValue;
    if (rc != NO_ERROR)
        snprintf(a.szReason, sizeof a.szReason, "%s", pszReason);
    return SendMessage(fd, uType, &a, sizeof a, NULL, 0);
}

/* A commit's answer: its reason travels with success too, a warning (imgfs.h). */
static bool AnswerCommit(int fd, uint32_t uType, APIRET rc, ULONG ulValue, PCSZ pszReason)
{
    WANSWER a;
    memset(&a, 0, sizeof a);
    a.rc = rc;
    a.ulValue = ulValue;
    snprintf(a.szReason, sizeof a.szReason, "%s", pszReason);
    return SendMessage(fd, uType, &a, sizeof a, NULL, 0);
}

/* Whether the ids are those of the owner, and root is out of reach. */
static bool DroppedFor(const OWNER *po)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;

    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    if (ruid != po->uid || euid != po->uid || suid != po->uid || rgid != po->gid ||
        egid != po->gid || sgid != po->gid)
        return false;
    /* none of these may work now */
    if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0 || setegid(0) == 0)
        return false;
    gid_t agid[64];
    int cGroups = getgroups(64, agid);
    if (cGroups < 0)
        return false;
    for (int i = 0; i < cGroups; i++)
        if (agid[i] == 0 && po->gid != 0)
            return false;
    /* and no capability is left: permitted, effective and ambient sets empty */
    FILE *pf = fopen("/proc/self/status", "r");
    char szLine[256];
    int cCaps = 0;
    bool fNone = pf != NULL;
    while (fNone && fgets(szLine, sizeof szLine, pf) != NULL) {
        if (strncmp(szLine, "CapPrm:", 7) != 0 && strncmp(szLine, "CapEff:", 7) != 0 &&
            strncmp(szLine, "CapAmb:", 7) != 0)
            continue;
        cCaps++;
        fNone = strtoull(szLine + 7, NULL, 16) == 0;
    }
    if (pf != NULL)
        fclose(pf);
    return fNone && cCaps == 3;
}

/* The environment the worker runs in: the owner's, with what libguestfs reads kept. */
static bool OwnerEnvironment(const OWNER *po)
{
    static const char *const apszKeep[] = {
        "PATH=", "LANG=", "LANGUAGE=", "TZ=", "TERM=", "LC_", "LIBGUESTFS_"};
    static const char *const apszDrop[] = {"LIBGUESTFS_CACHEDIR=", "LIBGUESTFS_TMPDIR="};
    char **apsz = NULL;
    size_t c = 0, cAlloc = 0;
    bool fOk = true;

    for (char **ppsz = environ; ppsz != NULL && *ppsz != NULL; ppsz++) {
        bool fKeep = false;
        for (const char *pszKeep : apszKeep)
            fKeep = fKeep || strncmp(*ppsz, pszKeep, strlen(pszKeep)) == 0;
        for (const char *pszDrop : apszDrop)
            fKeep = fKeep && strncmp(*ppsz, pszDrop, strlen(pszDrop)) != 0;
        if (!fKeep || strchr(*ppsz, '=') == NULL)
            continue;
        if (c == cAlloc) {
            cAlloc = cAlloc * 2 + 16;
            char **apszMore = (char **)realloc(apsz, cAlloc * sizeof *apsz);
            if (apszMore == NULL) {
                fOk = false;
                break;
            }
            apsz = apszMore;
        }
        if ((apsz[c] = strdup(*ppsz)) == NULL) {
            fOk = false;
            break;
        }
        c++;
    }
    clearenv();
    for (size_t i = 0; i < c; i++) {
        char *pszEq = strchr(apsz[i], '=');
        *pszEq = '\0';
        fOk = fOk && setenv(apsz[i], pszEq + 1, 1) == 0;
        free(apsz[i]);
    }
    free(apsz);
    fOk = fOk && setenv("HOME", po->szHome, 1) == 0 && setenv("TMPDIR", "/tmp", 1) == 0 &&
          setenv("LIBGUESTFS_CACHEDIR", "/var/tmp", 1) == 0;
    if (po->fPasswd)
        fOk = fOk && setenv("USER", po->szName, 1) == 0 && setenv("LOGNAME", po->szName, 1) == 0;
    return fOk;
}

/* Closes every descriptor but those in afdKeep (ascending). */
static void CloseAllBut(const int *afdKeep, int cKeep)
{
    unsigned uFrom = 0;
    for (int i = 0; i < cKeep; i++) {
        if ((unsigned)afdKeep[i] > uFrom)
            close_range(uFrom, (unsigned)afdKeep[i] - 1, 0);
        uFrom = (unsigned)afdKeep[i] + 1;
    }
    close_range(uFrom, ~0u, 0);
}

static int CompareInt(const void *pv1, const void *pv2)
{
    int i1 = *(const int *)pv1, i2 = *(const int *)pv2;
    return i1 < i2 ? -1 : i1 > i2;
}

/* Becomes the owner; false with the reason. */
static bool BecomeOwner(const OWNER *po, pid_t pidParent, char *pszWhy, size_t cbWhy)
{
    if (po->fPasswd ? initgroups(po->szName, po->gid) != 0 : setgroups(0, NULL) != 0) {
        snprintf(pszWhy, cbWhy, "the owner's groups cannot be taken: %s", strerror(errno));
        return false;
    }
    if (setresgid(po->gid, po->gid, po->gid) != 0 || setresuid(po->uid, po->uid, po->uid) != 0) {
        snprintf(pszWhy, cbWhy, "the owner's rights cannot be taken: %s", strerror(errno));
        return false;
    }
    if (!DroppedFor(po)) {
        snprintf(pszWhy, cbWhy, "the owner's rights did not take");
        return false;
    }
    /* the parent-death signal is cleared by the change of ids: set here, then checked */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pidParent ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0) {
        snprintf(pszWhy, cbWhy, "the worker cannot be set up: %s", strerror(errno));
        return false;
    }
    return true;
}

/* Serves the requests on fdSock until the end or the socket's end. */
static void Serve(int fdSock)
{
    static IMAGEFILE aFile[WORKER_MAX_FILES];
    static bool afOpen[WORKER_MAX_FILES];
    char szWhy[IMAGE_CCH_REASON];
    WHEAD h;

    while (RecvAll(fdSock, &h, sizeof h)) {
        uint32_t uAnswer = WANSWER_OF(h.uType);
        szWhy[0] = '\0';
        if (h.uType == WREQ_MACHINE && h.cb == sizeof(WMACHINEREQ)) {
            static WMACHINEREQ rq;
            ULONG iMachine = 0;
            if (!RecvAll(fdSock, &rq, sizeof rq))
                break;
            APIRET rc = ERROR_INVALID_PARAMETER;
            if (rq.cDisks >= 1 && rq.cDisks <= IMAGE_MAX_DISKS) {
                for (ULONG i = 0; i < rq.cDisks; i++) {
                    rq.aDisk[i].szHost[sizeof rq.aDisk[i].szHost - 1] = '\0';
                    rq.aDisk[i].szFormat[sizeof rq.aDisk[i].szFormat - 1] = '\0';
                }
                rc = ImageApplianceMachine(rq.aDisk, rq.cDisks, rq.fWrite != 0, &iMachine, szWhy,
                                           sizeof szWhy);
            }
            if (!Answer(fdSock, uAnswer, rc, iMachine, szWhy))
                break;
        } else if (h.uType == WREQ_OPEN && h.cb == sizeof(WOPENREQ)) {
            WOPENREQ rq;
            static WOPENANSWER an;
            if (!RecvAll(fdSock, &rq, sizeof rq))
                break;
            rq.szPath[sizeof rq.szPath - 1] = '\0';
            int iFile = 0;
            while (iFile < WORKER_MAX_FILES && afOpen[iFile])
                iFile++;
            memset(&an, 0, sizeof an);
            IMAGEFILE *pif = &aFile[iFile < WORKER_MAX_FILES ? iFile : 0];
            APIRET rc =
                iFile < WORKER_MAX_FILES
                    ? ImageApplianceOpenFile(rq.iMachine, rq.chLetter, rq.szPath, rq.fWrite != 0,
                                             pif, szWhy, sizeof szWhy)
                    : Say(szWhy, sizeof szWhy, ERROR_TOO_MANY_OPEN_FILES, "too many open files");
            an.a.rc = rc;
            an.a.ulValue = (uint32_t)iFile;
            snprintf(an.a.szReason, sizeof an.a.szReason, "%s", rc != NO_ERROR ? szWhy : "");
            if (iFile < WORKER_MAX_FILES) {
                memcpy(an.szGuest, pif->szGuest, sizeof an.szGuest);
                memcpy(an.szHost, pif->szHost, sizeof an.szHost);
                an.ulMode = pif->ulMode;
                an.lUid = pif->lUid;
                an.lGid = pif->lGid;
                an.llAtime = pif->llAtime;
                an.llAtimeNs = pif->llAtimeNs;
            }
            if (rc == NO_ERROR) {
                afOpen[iFile] = true;
                an.cbRead = pif->cbRead;
            } else if (iFile < WORKER_MAX_FILES)
                ImageApplianceCloseFile(pif);
            if (!SendMessage(fdSock, uAnswer, &an, sizeof an, rc == NO_ERROR ? pif->pchRead : NULL,
                             an.cbRead))
                break;
        } else if (h.uType == WREQ_COMMIT && h.cb >= sizeof(WCOMMITREQ) &&
                   h.cb - sizeof(WCOMMITREQ) <= IMAGE_MAX_FILE) {
            WCOMMITREQ rq;
            if (!RecvAll(fdSock, &rq, sizeof rq) || rq.cbNew != h.cb - sizeof rq)
                break;
            char *pchNew = (char *)malloc(rq.cbNew + 1);
            if (pchNew == NULL || !RecvAll(fdSock, pchNew, rq.cbNew)) {
                free(pchNew);
                break;
            }
            rq.szBackup[sizeof rq.szBackup - 1] = '\0';
            BOOL fReplaced = FALSE;
            APIRET rc = rq.iFile < WORKER_MAX_FILES && afOpen[rq.iFile]
                            ? ImageApplianceCommitFile(&aFile[rq.iFile], pchNew, rq.cbNew,
                                                       rq.fBackup ? rq.szBackup : NULL, &fReplaced,
                                                       szWhy, sizeof szWhy)
                            : Say(szWhy, sizeof szWhy, ERROR_INVALID_HANDLE, "no such file");
            free(pchNew);
            if (rc == NO_ERROR) { /* the answer carries a warning as its reason */
                szWhy[0] = '\0';
                PlatTakeWarning(szWhy, sizeof szWhy);
                PlatClearWarnings();
            }
            if (!AnswerCommit(fdSock, uAnswer, rc, fReplaced != FALSE, szWhy))
                break;
        } else if (h.uType == WREQ_CLOSE && h.cb == sizeof(WFILEREQ)) {
            WFILEREQ rq;
            if (!RecvAll(fdSock, &rq, sizeof rq))
                break;
            if (rq.iFile < WORKER_MAX_FILES && afOpen[rq.iFile]) {
                ImageApplianceCloseFile(&aFile[rq.iFile]);
                afOpen[rq.iFile] = false;
            }
            if (!Answer(fdSock, uAnswer, NO_ERROR, 0, ""))
                break;
        } else if (h.uType == WREQ_DRIVES && h.cb == sizeof(WDRIVESREQ)) {
            static IMAGEDRIVE aDrive[IMAGE_MAX_PARTS];
            WDRIVESREQ rq;
            ULONG cDrives = 0;
            if (!RecvAll(fdSock, &rq, sizeof rq))
                break;
            memset(aDrive, 0, sizeof aDrive);
            APIRET rc = ImageApplianceListDrives(
                rq.iMachine, aDrive, rq.cMax < IMAGE_MAX_PARTS ? rq.cMax : IMAGE_MAX_PARTS,
                &cDrives, szWhy, sizeof szWhy);
            WANSWER a;
            memset(&a, 0, sizeof a);
            a.rc = rc;
            a.ulValue = rc == NO_ERROR ? cDrives : 0;
            snprintf(a.szReason, sizeof a.szReason, "%s", rc != NO_ERROR ? szWhy : "");
            if (!SendMessage(fdSock, uAnswer, &a, sizeof a, aDrive, a.ulValue * sizeof *aDrive))
                break;
        } else if (h.uType == WREQ_END && h.cb == 0) {
            APIRET rc = ImageApplianceEndAll(szWhy, sizeof szWhy);
            Answer(fdSock, uAnswer, rc, 0, szWhy);
            return;
        } else
            break; /* not a request of ours */
    }
    ImageApplianceEndAll(szWhy, sizeof szWhy);
}

#define WORKER_ARGV0 "csys-image-worker"
#define WORKER_ARGV1 "--csys-image-worker" /* what tells it, argv[0] being a tool's to change */

/*
** The forked child, still root: the descriptors, signals and environment
** made for the worker, then this very program run again as the worker
** (WorkerEntry), so that nothing of this process's memory is in it.
*/
static void ExecWorker(int fdSock, int fdErr, const OWNER *po, const IMAGEDISK *aDisk, ULONG cDisks)
    __attribute__((noreturn));
static void ExecWorker(int fdSock, int fdErr, const OWNER *po, const IMAGEDISK *aDisk, ULONG cDisks)
{
    int afdKeep[IMAGE_MAX_DISKS + 4], cKeep = 0;
    sigset_t set;

    /* no handler of the program's is inherited: those it set are back at their defaults */
    for (int iSig = 1; iSig < NSIG; iSig++) {
        struct sigaction sa;
        if (sigaction(iSig, NULL, &sa) == 0 && sa.sa_handler != SIG_IGN &&
            sa.sa_handler != SIG_DFL) {
            sa.sa_handler = SIG_DFL;
            sa.sa_flags = 0;
            sigaction(iSig, &sa, NULL);
        }
    }
    sigemptyset(&set);
    sigprocmask(SIG_SETMASK, &set, NULL);
    /* 0 and 1 from /dev/null, 2 the pipe the parent relays */
    int fdNull = open("/dev/null", O_RDWR); /* closed below unless it is one of 0 to 2 */
    if (fdNull < 0 || dup2(fdNull, 0) < 0 || dup2(fdNull, 1) < 0 || dup2(fdErr, 2) < 0)
        _exit(125);
    afdKeep[cKeep++] = 0;
    afdKeep[cKeep++] = 1;
    afdKeep[cKeep++] = 2;
    afdKeep[cKeep++] = fdSock;
    for (ULONG i = 0; i < cDisks; i++)
        afdKeep[cKeep++] = aDisk[i].fd;
    qsort(afdKeep, (size_t)cKeep, sizeof afdKeep[0], CompareInt);
    CloseAllBut(afdKeep, cKeep);
    for (int i = 3; i < cKeep; i++)
        if (fcntl(afdKeep[i], F_SETFD, 0) != 0)
            _exit(125);
    if (!OwnerEnvironment(po) || chdir("/") != 0)
        _exit(125);
    char szFd[16];
    snprintf(szFd, sizeof szFd, "%d", fdSock);
    char *apszArgv[] = {(char *)WORKER_ARGV0, (char *)WORKER_ARGV1, szFd, NULL};
    /* by its name where it still has one (a tool that runs the program, valgrind, keeps it), else
       the very file */
    char szExe[PATH_MAX];
    ssize_t cchExe = readlink("/proc/self/exe", szExe, sizeof szExe - 1);
    if (cchExe > 0) {
        szExe[cchExe] = '\0';
        execve(szExe, apszArgv, environ);
    }
    execve("/proc/self/exe", apszArgv, environ);
    _exit(127);
}

/* The worker, run again from ExecWorker: its setup, the owner's rights, then its service. */
static void WorkerMain(int fdSock) __attribute__((noreturn));
static void WorkerMain(int fdSock)
{
    char szWhy[IMAGE_CCH_REASON] = "";
    static WSETUP setup;

    if (!RecvAll(fdSock, &setup, sizeof setup))
        _exit(125);
    setup.owner.szName[sizeof setup.owner.szName - 1] = '\0';
    setup.owner.szHome[sizeof setup.owner.szHome - 1] = '\0';
    setup.szIdent[sizeof setup.szIdent - 1] = '\0';
    prctl(PR_SET_NAME, "csys-imgworker");
    bool fOk = BecomeOwner(&setup.owner, (pid_t)setup.pidParent, szWhy, sizeof szWhy);
    ImageApplianceSetReporting(setup.szIdent, setup.fProgress != 0, setup.fVerbose != 0);
    ImageApplianceSetTimeLimit(setup.ulTimeLimitS);
    if (!Answer(fdSock, WANS_READY, fOk ? NO_ERROR : ERROR_ACCESS_DENIED, 0, szWhy) || !fOk)
        _exit(126);
    Serve(fdSock);
    _exit(0);
}

/* Before main: this program run as a worker (ExecWorker) serves and never returns. */
__attribute__((constructor)) static void WorkerEntry(int argc, char **argv, char **)
{
    if (argc != 3 || argv == NULL || argv[1] == NULL || strcmp(argv[1], WORKER_ARGV1) != 0)
        return;
    char *pchEnd;
    long lFd = strtol(argv[2], &pchEnd, 10);
    if (*pchEnd != '\0' || lFd < 3 || lFd > 65535)
        _exit(125);
    WorkerMain((int)lFd);
}

#endif /* CSYS_HAVE_GUESTFS */

/* ---------------------------------------------------------------------- */
/* This process's side                                                     */
/* ---------------------------------------------------------------------- */

/* How the workers report: as this process was told. */
static char szReportIdent[32] = "csys";
static bool fReportProgress, fReportVerbose;

static VOID WorkerSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose)
{
    snprintf(szReportIdent, sizeof szReportIdent, "%s", pszIdent);
    fReportProgress = fProgress != FALSE;
    fReportVerbose = fVerbose != FALSE;
}

typedef struct _WORKER {
    bool fInUse;
    bool fEnded; /* it ended or was ended: its machine is no longer used */
    pid_t pid;
    int fdSock, fdErr;
    uid_t uid;
    ULONG cDisks;
    dev_t adev[IMAGE_MAX_DISKS];
    ino_t aino[IMAGE_MAX_DISKS];
    IMAGEDISK aDisk[IMAGE_MAX_DISKS]; /* as given first: the descriptors the worker holds */
    ULONG iRemote;                    /* its machine, as the worker numbers it */
    bool fRemote;                     /* iRemote is known */
    int iEscape;                      /* the relay's state: 1 after ESC, 2 after ESC [ */
    size_t cbRelayed;                 /* of its standard error, shown up to WORKER_MAX_RELAY */
    long msDeadline;                  /* the end of its machine's time (MsNow) */
} WORKER;

static WORKER aWorker[MAX_WORKERS];
static ULONG ulTimeLimitS = IMAGE_TIME_LIMIT_S;

static VOID WorkerSetTimeLimit(ULONG cSeconds)
{
    ulTimeLimitS = cSeconds == 0                       ? IMAGE_TIME_LIMIT_S
                   : cSeconds > IMAGE_TIME_LIMIT_MAX_S ? IMAGE_TIME_LIMIT_MAX_S
                                                       : cSeconds;
}

static WORKER *WorkerOf(ULONG iMachine)
{
    if (iMachine >= MAX_WORKERS)
        return NULL;
    WORKER *pw = &aWorker[iMachine];
    return pw->fInUse ? pw : NULL;
}

static long MsNow(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/*
** The worker's standard error shown on ours: printable text, line ends and
** the sequence that clears a line pass; every other byte is shown escaped.
*/
static void Relay(WORKER *pw, const char *pch, size_t cb)
{
    char szOut[4 * 512 + 16];
    size_t cch = 0;

    if (pw->cbRelayed >= WORKER_MAX_RELAY)
        return;
    pw->cbRelayed += cb;

    for (size_t i = 0; i < cb; i++) {
        UCHAR ch = (UCHAR)pch[i];
        if (pw->iEscape == 1 && ch == '[') {
            pw->iEscape = 2;
            continue;
        }
        if (pw->iEscape == 2 && ch == 'K') {
            memcpy(szOut + cch, "\033[K", 3);
            cch += 3;
            pw->iEscape = 0;
            continue;
        }
        if (pw->iEscape != 0) { /* what came before was no line clearing: shown escaped */
            memcpy(szOut + cch, pw->iEscape == 2 ? "\\x1b[" : "\\x1b", pw->iEscape == 2 ? 5 : 4);
            cch += pw->iEscape == 2 ? 5 : 4;
            pw->iEscape = 0;
        }
        if (ch == 0x1b)
            pw->iEscape = 1;
        else if ((ch >= 0x20 && ch < 0x7f) || ch == '\n' || ch == '\r')
            szOut[cch++] = (char)ch;
        else
            cch += (size_t)snprintf(szOut + cch, 5, "\\x%02x", ch);
        if (cch > sizeof szOut - 16) {
            if (write(2, szOut, cch) < 0) { /* nothing to be done about it */
            }
            cch = 0;
        }
    }
    if (cch > 0 && write(2, szOut, cch) < 0) {
    }
}

/* Relays what the worker has written to its standard error (fWait: waits up to msWait). */
static void RelayPending(WORKER *pw)
{
    char ab[512];
    ssize_t cb;
    while (pw->fdErr >= 0 && (cb = read(pw->fdErr, ab, sizeof ab)) > 0)
        Relay(pw, ab, (size_t)cb);
}

/* Ends the worker now: killed and reaped, its descriptors closed. */
static void KillWorker(WORKER *pw)
{
    if (pw->pid > 0) {
        /* its group first (qemu, libguestfs's recovery process), while the worker, not yet
           reaped, keeps the group's id from being given to another */
        kill(-pw->pid, SIGKILL);
        kill(pw->pid, SIGKILL);
        while (waitpid(pw->pid, NULL, 0) < 0 && errno == EINTR) {
        }
        pw->pid = 0;
    }
    RelayPending(pw);
    for (ULONG i = 0; i < pw->cDisks; i++)
        if (pw->aDisk[i].fd >= 0) {
            close(pw->aDisk[i].fd);
            pw->aDisk[i].fd = -1;
        }
    if (pw->fdSock >= 0)
        close(pw->fdSock);
    if (pw->fdErr >= 0)
        close(pw->fdErr);
    pw->fdSock = pw->fdErr = -1;
    pw->fEnded = true;
}

/* What a failed send to the worker says of it: a closed socket is a worker that ended. */
static const char *SendFailure(void)
{
    return errno == EPIPE || errno == ECONNRESET ? "ended" : "cannot be reached";
}

/* The worker failed us: ended, with the reason. */
static APIRET WorkerFault(WORKER *pw, PSZ pszReason, ULONG cbReason, const char *pszWhat)
{
    char szHow[64] = "";
    pid_t pid = pw->pid;
    siginfo_t si;

    /* how it ended, if it did: looked at, not reaped, so that KillWorker ends its group */
    memset(&si, 0, sizeof si);
    if (pid > 0 && waitid(P_PID, (id_t)pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        si.si_pid == pid) {
        if (si.si_code == CLD_KILLED || si.si_code == CLD_DUMPED)
            snprintf(szHow, sizeof szHow, " (killed by signal %d)", si.si_status);
        else if (si.si_code == CLD_EXITED)
            snprintf(szHow, sizeof szHow, " (exit status %d)", si.si_status);
    }
    KillWorker(pw);
    return Say(pszReason, cbReason, ERROR_OPEN_FAILED,
               "the disk image worker (pid %ld, with the rights of uid %lu) %s%s: the image is "
               "left as the appliance left it",
               (long)pid, (unsigned long)pw->uid, pszWhat, szHow);
}

/* What a worker that gave no answer by its machine's deadline is told to have done. */
static const char *TooLate(void)
{
    static char sz[96];
    snprintf(sz, sizeof sz, "gave no answer within the %lu s its machine is given, and was ended",
             (unsigned long)ulTimeLimitS);
    return sz;
}

/* Reads what the worker has written to its standard error and relays it. */
static void RelayReady(WORKER *pw)
{
    char ab[512];
    ssize_t cbErr = read(pw->fdErr, ab, sizeof ab);
    if (cbErr > 0)
        Relay(pw, ab, (size_t)cbErr);
    else if (cbErr == 0) {
        close(pw->fdErr);
        pw->fdErr = -1;
    }
}

/* Sends cb bytes to the worker by its deadline, relaying its standard error meanwhile. */
static bool SendToWorker(WORKER *pw, const void *pv, size_t cb, const char **ppszWhat)
{
    const char *pch = (const char *)pv;

    while (cb > 0) {
        struct pollfd apfd[2] = {{pw->fdSock, POLLOUT, 0}, {pw->fdErr, POLLIN, 0}};
        long msLeft = pw->msDeadline - MsNow();
        if (msLeft <= 0) {
            *ppszWhat = TooLate();
            return false;
        }
        int c = poll(apfd, pw->fdErr >= 0 ? 2 : 1, (int)msLeft);
        if (c < 0 && errno == EINTR)
            continue;
        if (c < 0) {
            *ppszWhat = "cannot be reached";
            return false;
        }
        if (pw->fdErr >= 0 && (apfd[1].revents & (POLLIN | POLLHUP)) != 0)
            RelayReady(pw);
        if ((apfd[0].revents & (POLLOUT | POLLHUP | POLLERR)) == 0)
            continue;
        ssize_t cbDone = send(pw->fdSock, pch, cb, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (cbDone < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (cbDone <= 0) {
            *ppszWhat = SendFailure();
            return false;
        }
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

/* Reads cb bytes of the worker's answer by the deadline, relaying its standard error. */
static bool RecvFromWorker(WORKER *pw, void *pv, size_t cb, long msDeadline, const char **ppszWhat)
{
    char *pch = (char *)pv;

    while (cb > 0) {
        struct pollfd apfd[2] = {{pw->fdSock, POLLIN, 0}, {pw->fdErr, POLLIN, 0}};
        long msLeft = msDeadline - MsNow();
        if (msLeft <= 0) {
            *ppszWhat = TooLate();
            return false;
        }
        int c = poll(apfd, pw->fdErr >= 0 ? 2 : 1, (int)msLeft);
        if (c < 0 && errno == EINTR)
            continue;
        if (c < 0) {
            *ppszWhat = "cannot be reached";
            return false;
        }
        if (pw->fdErr >= 0 && (apfd[1].revents & (POLLIN | POLLHUP)) != 0)
            RelayReady(pw);
        if ((apfd[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        ssize_t cbDone = recv(pw->fdSock, pch, cb, MSG_DONTWAIT);
        if (cbDone < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (cbDone <= 0) {
            *ppszWhat = "ended";
            return false;
        }
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

/*
** The worker's answer to a request of uRequest: its fixed part of cbFixed
** bytes (a WANSWER first) into pvFixed, and up to cbMoreMax bytes after it
** into *ppchMore (malloc, *pcbMore); false with the reason, the worker
** ended, when it is not that.
*/
static bool Receive(WORKER *pw, uint32_t uAnswer, void *pvFixed, size_t cbFixed, size_t cbMoreMax,
                    char **ppchMore, size_t *pcbMore, PSZ pszReason, ULONG cbReason)
{
    long msDeadline = pw->msDeadline;
    const char *pszWhat = "answered what was not asked";
    WHEAD h;

    if (ppchMore != NULL)
        *ppchMore = NULL, *pcbMore = 0;
    if (!RecvFromWorker(pw, &h, sizeof h, msDeadline, &pszWhat))
        goto fault;
    pszWhat = "answered what was not asked";
    if (h.uType != uAnswer || h.cb < cbFixed || h.cb - cbFixed > cbMoreMax)
        goto fault;
    if (!RecvFromWorker(pw, pvFixed, cbFixed, msDeadline, &pszWhat))
        goto fault;
    if (h.cb > cbFixed) {
        size_t cbMore = h.cb - cbFixed;
        char *pch = (char *)malloc(cbMore + 1);
        if (pch == NULL) {
            pszWhat = "answered more than fits in memory";
            goto fault;
        }
        if (!RecvFromWorker(pw, pch, cbMore, msDeadline, &pszWhat)) {
            free(pch);
            goto fault;
        }
        *ppchMore = pch;
        *pcbMore = cbMore;
    }
    {
        WANSWER *pa = (WANSWER *)pvFixed;
        pa->szReason[sizeof pa->szReason - 1] = '\0';
        if (pa->rc > 0xFFFF) {
            pszWhat = "answered a result that is none";
            goto fault;
        }
    }
    RelayPending(pw);
    return true;

fault:
    if (ppchMore != NULL) {
        free(*ppchMore);
        *ppchMore = NULL;
    }
    WorkerFault(pw, pszReason, cbReason, pszWhat);
    return false;
}

/* The worker's reason, shown safely: the bytes that are no printable text escaped. */
static APIRET Reason(const WANSWER *pa, PSZ pszReason, ULONG cbReason)
{
    if (cbReason > 0) {
        pszReason[0] = '\0';
        EscapeBytes(pszReason, cbReason, pa->szReason, strlen(pa->szReason));
        if (pszReason[0] == '\0')
            snprintf(pszReason, cbReason, "the disk image worker failed");
    }
    return pa->rc;
}

static bool Request(WORKER *pw, uint32_t uType, const void *pv, size_t cb, const void *pvMore,
                    size_t cbMore, PSZ pszReason, ULONG cbReason)
{
    if (pw->fEnded) {
        Say(pszReason, cbReason, ERROR_OPEN_FAILED,
            "the disk image worker has ended: the image is no longer used");
        return false;
    }
    WHEAD h = {uType, (uint32_t)(cb + cbMore)};
    const char *pszWhat = "cannot be reached";
    if (!SendToWorker(pw, &h, sizeof h, &pszWhat) ||
        (cb > 0 && !SendToWorker(pw, pv, cb, &pszWhat)) ||
        (cbMore > 0 && !SendToWorker(pw, pvMore, cbMore, &pszWhat))) {
        WorkerFault(pw, pszReason, cbReason, pszWhat);
        return false;
    }
    return true;
}

/*
** The user whose rights the machine's appliance takes: 0 for this
** process's own (it does not run as root, or root owns every disk).
*/
static APIRET OwnerOf(const IMAGEDISK *aDisk, ULONG cDisks, uid_t *puid, PSZ pszReason,
                      ULONG cbReason)
{
    *puid = 0;
    if (geteuid() != 0)
        return NO_ERROR;
    for (ULONG i = 0; i < cDisks; i++) {
        struct stat st;
        if (fstat(aDisk[i].fd, &st) != 0)
            return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "%s: %s", aDisk[i].szHost,
                       strerror(errno));
        if (st.st_uid == 0)
            continue;
        if (*puid != 0 && *puid != st.st_uid)
            return Say(pszReason, cbReason, ERROR_ACCESS_DENIED,
                       "the disks belong to different users (uid %lu and uid %lu): refused, as "
                       "the appliance runs with the rights of one owner",
                       (unsigned long)*puid, (unsigned long)st.st_uid);
        *puid = st.st_uid;
    }
    return NO_ERROR;
}

#ifdef CSYS_HAVE_GUESTFS

static void KillAllWorkers(void)
{
    for (int i = 0; i < MAX_WORKERS; i++)
        if (aWorker[i].fInUse && aWorker[i].pid > 0)
            KillWorker(&aWorker[i]);
}

/*
** fd moved above standard input, output and error (a program started with
** them closed has its first descriptors there): the worker's are made those.
*/
static int AboveStd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int fdNew = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return fdNew;
}

/* Forks the worker of these disks with the rights of uid. */
static APIRET StartWorker(WORKER *pw, uid_t uid, const IMAGEDISK *aDisk, ULONG cDisks,
                          PSZ pszReason, ULONG cbReason)
{
    long msStart = MsNow();
    static bool fAtExit;
    static OWNER owner;
    struct passwd pwd, *ppwd = NULL;
    char abPasswd[4096];
    int afdSock[2], afdErr[2];

    memset(&owner, 0, sizeof owner);
    owner.uid = uid;
    owner.gid = GID_NOGROUP;
    snprintf(owner.szHome, sizeof owner.szHome, "/");
    if (getpwuid_r(uid, &pwd, abPasswd, sizeof abPasswd, &ppwd) == 0 && ppwd != NULL &&
        strlen(pwd.pw_name) < sizeof owner.szName) {
        owner.fPasswd = true;
        owner.gid = pwd.pw_gid;
        snprintf(owner.szName, sizeof owner.szName, "%s", pwd.pw_name);
        if (pwd.pw_dir != NULL && pwd.pw_dir[0] == '/')
            snprintf(owner.szHome, sizeof owner.szHome, "%s", pwd.pw_dir);
    }
    if (owner.gid == 0) /* the owner's own group is root's: not taken */
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED,
                   "the images' owner (uid %lu) has root's group: refused", (unsigned long)uid);
    if (!fAtExit)
        fAtExit = atexit(KillAllWorkers) == 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afdSock) != 0)
        return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "the disk image worker: %s",
                   strerror(errno));
    if (pipe2(afdErr, O_CLOEXEC) != 0) {
        close(afdSock[0]);
        close(afdSock[1]);
        return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "the disk image worker: %s",
                   strerror(errno));
    }
    int *apfd[4] = {&afdSock[0], &afdSock[1], &afdErr[0], &afdErr[1]};
    bool fAbove = true;
    for (int i = 0; i < 4; i++)
        fAbove = (*apfd[i] = AboveStd(*apfd[i])) >= 0 && fAbove;
    if (!fAbove) {
        for (int i = 0; i < 4; i++)
            if (*apfd[i] >= 0)
                close(*apfd[i]);
        return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "the disk image worker: %s",
                   strerror(EMFILE));
    }
    fflush(NULL);
    pid_t pidParent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(afdSock[0]);
        close(afdErr[0]);
        setpgid(0, 0); /* its group: qemu and libguestfs's processes, ended with it */
        ExecWorker(afdSock[1], afdErr[1], &owner, aDisk, cDisks);
    }
    int iErrno = errno;
    close(afdSock[1]);
    close(afdErr[1]);
    if (pid < 0) {
        close(afdSock[0]);
        close(afdErr[0]);
        return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "the disk image worker: %s",
                   strerror(iErrno));
    }
    setpgid(pid, pid); /* as the child does: whichever runs first */
    fcntl(afdErr[0], F_SETFL, O_NONBLOCK);
    memset(pw, 0, sizeof *pw);
    pw->fInUse = true;
    pw->pid = pid;
    pw->msDeadline = msStart + (long)ulTimeLimitS * 1000;
    pw->fdSock = afdSock[0];
    pw->fdErr = afdErr[0];
    pw->uid = uid;

    static WSETUP setup;
    memset(&setup, 0, sizeof setup);
    setup.owner = owner;
    setup.pidParent = (int32_t)pidParent;
    setup.fProgress = fReportProgress;
    setup.fVerbose = fReportVerbose;
    snprintf(setup.szIdent, sizeof setup.szIdent, "%s", szReportIdent);
    setup.ulTimeLimitS = ulTimeLimitS;
    WANSWER a;
    const char *pszWhat = "cannot be reached";
    if (!SendToWorker(pw, &setup, sizeof setup, &pszWhat)) {
        WorkerFault(pw, pszReason, cbReason, pszWhat);
        pw->fInUse = false;
        return ERROR_OPEN_FAILED;
    }
    if (!Receive(pw, WANS_READY, &a, sizeof a, 0, NULL, NULL, pszReason, cbReason)) {
        pw->fInUse = false;
        return ERROR_OPEN_FAILED;
    }
    if (a.rc != NO_ERROR) {
        Reason(&a, pszReason, cbReason);
        KillWorker(pw);
        pw->fInUse = false;
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

#endif /* CSYS_HAVE_GUESTFS */

APIRET ImageWorkerOwner(const IMAGEDISK *aDisk, ULONG cDisks, PULONG pulUid, PSZ pszReason,
                        ULONG cbReason)
{
    uid_t uid = 0;
    APIRET rc = OwnerOf(aDisk, cDisks, &uid, pszReason, cbReason);

    *pulUid = (ULONG)uid;
    return rc;
}

static APIRET WorkerMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
                            PSZ pszReason, ULONG cbReason)
{
    uid_t uid = 0;
    APIRET rc;

    if (cDisks == 0 || cDisks > IMAGE_MAX_DISKS)
        return Say(pszReason, cbReason, ERROR_INVALID_PARAMETER, "no disks, or too many");
    rc = OwnerOf(aDisk, cDisks, &uid, pszReason, cbReason);
    if (rc != NO_ERROR)
        return rc;
    if (uid == 0) /* the dispatcher's to serve in this process */
        return Say(pszReason, cbReason, ERROR_INVALID_PARAMETER, "no owner for a worker");
#ifndef CSYS_HAVE_GUESTFS
    (void)fWrite;
    (void)piMachine;
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "built without disk image support");
#else
    struct stat ast[IMAGE_MAX_DISKS];
    for (ULONG i = 0; i < cDisks; i++)
        if (fstat(aDisk[i].fd, &ast[i]) != 0)
            return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "%s: %s", aDisk[i].szHost,
                       strerror(errno));
    WORKER *pw = NULL;
    for (int i = 0; i < MAX_WORKERS && pw == NULL; i++) {
        WORKER *p = &aWorker[i];
        bool fSame = p->fInUse && p->cDisks == cDisks;
        for (ULONG j = 0; fSame && j < cDisks; j++)
            fSame = p->adev[j] == ast[j].st_dev && p->aino[j] == ast[j].st_ino;
        if (fSame)
            pw = p;
    }
    if (pw == NULL) {
        for (int i = 0; i < MAX_WORKERS && pw == NULL; i++)
            if (!aWorker[i].fInUse)
                pw = &aWorker[i];
        if (pw == NULL)
            return Say(pszReason, cbReason, ERROR_TOO_MANY_OPEN_FILES, "too many disk images");
        /* the worker's own descriptors of the images, above 0 to 2, for its life */
        IMAGEDISK aKept[IMAGE_MAX_DISKS];
        ULONG cKept = 0;
        for (; cKept < cDisks; cKept++) {
            aKept[cKept] = aDisk[cKept];
            if ((aKept[cKept].fd = fcntl(aDisk[cKept].fd, F_DUPFD_CLOEXEC, 3)) < 0)
                break;
        }
        rc = cKept == cDisks ? StartWorker(pw, uid, aKept, cDisks, pszReason, cbReason)
                             : Say(pszReason, cbReason, ERROR_TOO_MANY_OPEN_FILES, "%s: %s",
                                   aDisk[cKept].szHost, strerror(errno));
        if (rc != NO_ERROR) {
            for (ULONG i = 0; i < cKept; i++)
                close(aKept[i].fd);
            return rc;
        }
        pw->cDisks = cDisks;
        for (ULONG i = 0; i < cDisks; i++) {
            pw->aDisk[i] = aKept[i];
            pw->adev[i] = ast[i].st_dev;
            pw->aino[i] = ast[i].st_ino;
        }
    }

    static WMACHINEREQ rq;
    WANSWER a;
    memset(&rq, 0, sizeof rq);
    rq.cDisks = cDisks;
    rq.fWrite = fWrite != FALSE;
    for (ULONG i = 0; i < cDisks; i++) {
        rq.aDisk[i] = pw->aDisk[i]; /* the descriptors the worker holds */
        snprintf(rq.aDisk[i].szFormat, sizeof rq.aDisk[i].szFormat, "%s", aDisk[i].szFormat);
    }
    if (!Request(pw, WREQ_MACHINE, &rq, sizeof rq, NULL, 0, pszReason, cbReason) ||
        !Receive(pw, WANSWER_OF(WREQ_MACHINE), &a, sizeof a, 0, NULL, NULL, pszReason, cbReason))
        return ERROR_OPEN_FAILED;
    if (a.rc != NO_ERROR)
        return Reason(&a, pszReason, cbReason);
    if (pw->fRemote && a.ulValue != pw->iRemote) {
        return WorkerFault(pw, pszReason, cbReason, "answered another machine");
    }
    pw->iRemote = a.ulValue;
    pw->fRemote = true;
    *piMachine = (ULONG)(pw - aWorker);
    return NO_ERROR;
#endif
}

static APIRET WorkerOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite,
                             IMAGEFILE *pif, PSZ pszReason, ULONG cbReason)
{
    WORKER *pw = WorkerOf(iMachine);
    memset(pif, 0, sizeof *pif);
    if (pw == NULL)
        return Say(pszReason, cbReason, ERROR_INVALID_HANDLE, "no such disk image");
    if (strlen(pszPath) >= sizeof((WOPENREQ *)0)->szPath)
        return Say(pszReason, cbReason, ERROR_FILENAME_EXCED_RANGE, "the path is too long");

    WOPENREQ rq;
    static WOPENANSWER an;
    char *pch = NULL;
    size_t cb = 0;
    memset(&rq, 0, sizeof rq);
    rq.iMachine = pw->iRemote;
    rq.fWrite = fWrite != FALSE;
    rq.chLetter = chLetter;
    snprintf(rq.szPath, sizeof rq.szPath, "%s", pszPath);
    if (!Request(pw, WREQ_OPEN, &rq, sizeof rq, NULL, 0, pszReason, cbReason) ||
        !Receive(pw, WANSWER_OF(WREQ_OPEN), &an, sizeof an, IMAGE_MAX_FILE, &pch, &cb, pszReason,
                 cbReason))
        return ERROR_OPEN_FAILED;
    an.szGuest[sizeof an.szGuest - 1] = '\0';
    an.szHost[sizeof an.szHost - 1] = '\0';
    pif->szHost[0] = '\0';
    EscapeBytes(pif->szHost, sizeof pif->szHost, an.szHost, strlen(an.szHost));
    if (an.a.rc != NO_ERROR) {
        free(pch);
        return Reason(&an.a, pszReason, cbReason);
    }
    /* what the caller relies on: a path from the root, a regular file, its bytes all there */
    if (an.szGuest[0] != '/' || !S_ISREG(an.ulMode) || an.cbRead != cb ||
        an.a.ulValue >= WORKER_MAX_FILES) {
        free(pch);
        memset(pif, 0, sizeof *pif);
        return WorkerFault(pw, pszReason, cbReason, "answered a file that is none");
    }
    if (pch == NULL && (pch = (char *)malloc(1)) == NULL) {
        memset(pif, 0, sizeof *pif);
        return Say(pszReason, cbReason, ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    }
    memcpy(pif->szGuest, an.szGuest, sizeof pif->szGuest);
    pif->iMachine = iMachine;
    pif->iPart = an.a.ulValue; /* the worker's file */
    pif->fWrite = fWrite;
    pif->pchRead = pch;
    pif->cbRead = (ULONG)cb;
    pif->ulMode = an.ulMode;
    pif->lUid = an.lUid;
    pif->lGid = an.lGid;
    pif->llAtime = an.llAtime;
    pif->llAtimeNs = an.llAtimeNs;
    return NO_ERROR;
}

static APIRET WorkerCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                               BOOL *pfReplaced, PSZ pszReason, ULONG cbReason)
{
    WORKER *pw = WorkerOf(pif->iMachine);
    *pfReplaced = FALSE;
    if (pw == NULL || !pif->fWrite || pif->pchRead == NULL)
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED, "not opened for writing");
    if (cbNew > IMAGE_MAX_FILE)
        return Say(pszReason, cbReason, ERROR_WRITE_FAULT, "File too large");

    WCOMMITREQ rq;
    WANSWER a;
    memset(&rq, 0, sizeof rq);
    rq.iFile = pif->iPart;
    rq.cbNew = cbNew;
    if (pszBackup != NULL) {
        if (strlen(pszBackup) >= sizeof rq.szBackup)
            return Say(pszReason, cbReason, ERROR_FILENAME_EXCED_RANGE,
                       "the backup's name is too long");
        rq.fBackup = 1;
        snprintf(rq.szBackup, sizeof rq.szBackup, "%s", pszBackup);
    }
    if (!Request(pw, WREQ_COMMIT, &rq, sizeof rq, pchNew, cbNew, pszReason, cbReason) ||
        !Receive(pw, WANSWER_OF(WREQ_COMMIT), &a, sizeof a, 0, NULL, NULL, pszReason, cbReason))
        return ERROR_OPEN_FAILED;
    *pfReplaced = a.rc == NO_ERROR && a.ulValue != 0;
    a.szReason[sizeof a.szReason - 1] = '\0';
    if (a.rc == NO_ERROR) { /* a warning, or none: the record's, apart from the failures */
        char szWarn[IMAGE_CCH_REASON];
        if (a.szReason[0] != '\0') {
            Reason(&a, szWarn, sizeof szWarn);
            PlatWarn(szWarn);
        }
        if (cbReason > 0)
            pszReason[0] = '\0';
        return NO_ERROR;
    }
    return Reason(&a, pszReason, cbReason);
}

static VOID WorkerCloseFile(IMAGEFILE *pif)
{
    WORKER *pw = WorkerOf(pif->iMachine);
    if (pw != NULL && !pw->fEnded && pif->pchRead != NULL) {
        WFILEREQ rq = {pif->iPart};
        WANSWER a;
        char szWhy[IMAGE_CCH_REASON];
        if (Request(pw, WREQ_CLOSE, &rq, sizeof rq, NULL, 0, szWhy, sizeof szWhy))
            Receive(pw, WANSWER_OF(WREQ_CLOSE), &a, sizeof a, 0, NULL, NULL, szWhy, sizeof szWhy);
    }
    if (!pif->fReadTaken)
        free(pif->pchRead);
    pif->pchRead = NULL;
}

static APIRET WorkerListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
                               PSZ pszReason, ULONG cbReason)
{
    WORKER *pw = WorkerOf(iMachine);
    *pcDrives = 0;
    if (pw == NULL)
        return Say(pszReason, cbReason, ERROR_INVALID_HANDLE, "no such disk image");
    if (cMax > IMAGE_MAX_PARTS)
        cMax = IMAGE_MAX_PARTS;

    WDRIVESREQ rq = {pw->iRemote, cMax};
    WANSWER a;
    char *pch = NULL;
    size_t cb = 0;
    if (!Request(pw, WREQ_DRIVES, &rq, sizeof rq, NULL, 0, pszReason, cbReason) ||
        !Receive(pw, WANSWER_OF(WREQ_DRIVES), &a, sizeof a, cMax * sizeof(IMAGEDRIVE), &pch, &cb,
                 pszReason, cbReason))
        return ERROR_OPEN_FAILED;
    if (a.rc != NO_ERROR) {
        free(pch);
        return Reason(&a, pszReason, cbReason);
    }
    if (a.ulValue > cMax || cb != a.ulValue * sizeof(IMAGEDRIVE)) {
        free(pch);
        return WorkerFault(pw, pszReason, cbReason, "answered drives that are none");
    }
    const IMAGEDRIVE *aGot = (const IMAGEDRIVE *)(void *)pch;
    for (ULONG i = 0; i < a.ulValue; i++) {
        IMAGEDRIVE *pd = &aDrive[i];
        memcpy(pd, &aGot[i], sizeof *pd);
        pd->szFs[sizeof pd->szFs - 1] = '\0';
        pd->szLabel[sizeof pd->szLabel - 1] = '\0';
        pd->part.szVolume[sizeof pd->part.szVolume - 1] = '\0';
        pd->part.szPartition[sizeof pd->part.szPartition - 1] = '\0';
        pd->fConfigSys = pd->fConfigSys != FALSE;
        pd->part.fLogical = pd->part.fLogical != FALSE;
        pd->part.fActive = pd->part.fActive != FALSE;
        pd->part.fFromDlat = pd->part.fFromDlat != FALSE;
        pd->part.fDiskDlat = pd->part.fDiskDlat != FALSE;
        pd->part.fDlat = pd->part.fDlat != FALSE;
        if (pd->part.iDisk >= pw->cDisks ||
            (pd->part.chLetter != 0 && (pd->part.chLetter < 'A' || pd->part.chLetter > 'Z'))) {
            free(pch);
            return WorkerFault(pw, pszReason, cbReason, "answered drives that are none");
        }
    }
    free(pch);
    *pcDrives = a.ulValue;
    return NO_ERROR;
}

static APIRET WorkerEndAll(PSZ pszReason, ULONG cbReason)
{
    APIRET rc = NO_ERROR;

    for (int i = 0; i < MAX_WORKERS; i++) {
        WORKER *pw = &aWorker[i];
        char szWhy[IMAGE_CCH_REASON];
        APIRET rcThis = NO_ERROR;
        if (!pw->fInUse)
            continue;
        if (!pw->fEnded) { /* one that ended has had its failure told */
            WANSWER a;
            if (Request(pw, WREQ_END, NULL, 0, NULL, 0, szWhy, sizeof szWhy) &&
                Receive(pw, WANSWER_OF(WREQ_END), &a, sizeof a, 0, NULL, NULL, szWhy, sizeof szWhy))
                rcThis = a.rc != NO_ERROR ? Reason(&a, szWhy, sizeof szWhy) : NO_ERROR;
            else
                rcThis = ERROR_OPEN_FAILED;
        }
        /* its exit awaited until its machine's deadline, then forced; seen, not reaped, so
           that KillWorker ends what is left of its group */
        for (bool fExited = false; pw->pid > 0 && !fExited && MsNow() < pw->msDeadline;) {
            siginfo_t si;
            memset(&si, 0, sizeof si);
            int i = waitid(P_PID, (id_t)pw->pid, &si, WEXITED | WNOHANG | WNOWAIT);
            if ((i == 0 && si.si_pid == pw->pid) || (i < 0 && errno != EINTR))
                fExited = true;
            else {
                RelayPending(pw);
                struct timespec ts = {0, 20 * 1000 * 1000};
                nanosleep(&ts, NULL);
            }
        }
        KillWorker(pw);
        pw->fInUse = false;
        if (rcThis != NO_ERROR && rc == NO_ERROR) {
            rc = rcThis;
            snprintf(pszReason, cbReason, "%s", szWhy);
        }
    }
    return rc;
}

const IMAGEBACKEND ImageWorkerTable = {
    "worker",         WorkerMachine, WorkerOpenFile,     WorkerCommitFile,   WorkerCloseFile,
    WorkerListDrives, WorkerEndAll,  WorkerSetTimeLimit, WorkerSetReporting,
};
