/*
** The image backend's appliance (imgappliance.h): libguestfs loaded at the
** first use, one appliance per machine, files read whole and written back
** beside the old one, then renamed over it.
*/
#include "imgappliance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "failure.h"
#include "lease.h"
#include "textrules.h"

#ifdef CSYS_HAVE_GUESTFS
#include <dlfcn.h>
#include <guestfs.h>
#include <pthread.h>
#endif

[[maybe_unused]] static const char szNotBuilt[] = "built without disk image support";

PFNIMAGESTEP pfnImageStep;

/* The commit has reached the step pszStep (tests end the process there). */
[[maybe_unused]] static inline void Step(const char *pszStep)
{
    if (pfnImageStep != NULL)
        pfnImageStep(pszStep);
}

static char szIdent[32] = "csys";
static bool fShowProgress, fShowPhases;
static ULONG ulLimitS = IMAGE_TIME_LIMIT_S; /* a machine's time here (ImageApplianceSetTimeLimit) */

VOID ImageApplianceSetTimeLimit(ULONG cSeconds)
{
    ulLimitS = cSeconds == 0                       ? IMAGE_TIME_LIMIT_S
               : cSeconds > IMAGE_TIME_LIMIT_MAX_S ? IMAGE_TIME_LIMIT_MAX_S
                                                   : cSeconds;
}

VOID ImageApplianceSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose)
{
    snprintf(szIdent, sizeof szIdent, "%s", pszIdent);
    fShowProgress = fProgress != FALSE;
    fShowPhases = fVerbose != FALSE;
}

static double Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* -v: "IDENT: image: PHASE in S s", the names in it (the image's own) shown escaped. */
static void Phase(double tStart, const char *pszFormat, ...)
    __attribute__((format(printf, 2, 3), unused)); /* unused without libguestfs */
static void Phase(double tStart, const char *pszFormat, ...)
{
    char sz[512], szShown[4 * sizeof sz] = "";
    va_list va;

    if (!fShowPhases)
        return;
    va_start(va, pszFormat);
    vsnprintf(sz, sizeof sz, pszFormat, va);
    va_end(va);
    EscapeBytes(szShown, sizeof szShown, sz, strlen(sz));
    fprintf(stderr, "%s: image: %s in %.2f s\n", szIdent, szShown, Now() - tStart);
    fflush(stderr);
}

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

#ifndef CSYS_HAVE_GUESTFS

BOOL ImageBuiltIn(VOID)
{
    return FALSE;
}

APIRET ImageApplianceMachine(const IMAGEDISK *, ULONG, BOOL, PULONG, PSZ pszReason, ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

APIRET ImageApplianceOpenFile(ULONG, CHAR, PCSZ, BOOL, IMAGEFILE *, PSZ pszReason, ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

APIRET ImageApplianceCommitFile(IMAGEFILE *, const CHAR *, ULONG, PCSZ, BOOL *, PSZ pszReason,
                                ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

VOID ImageApplianceCloseFile(IMAGEFILE *pif)
{
    if (!pif->fReadTaken)
        free(pif->pchRead);
    pif->pchRead = NULL;
}

APIRET ImageApplianceListDrives(ULONG, IMAGEDRIVE *, ULONG, PULONG, PSZ pszReason, ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

APIRET ImageApplianceEndAll(PSZ, ULONG)
{
    return NO_ERROR;
}

#else /* CSYS_HAVE_GUESTFS */

BOOL ImageBuiltIn(VOID)
{
    return TRUE;
}

/* The calls of libguestfs this backend makes, loaded at the first use. */
#define GUESTFS_CALLS(X)                                                                           \
    X(guestfs_create)                                                                              \
    X(guestfs_close)                                                                               \
    X(guestfs_last_error)                                                                          \
    X(guestfs_set_error_handler)                                                                   \
    X(guestfs_set_event_callback)                                                                  \
    X(guestfs_add_drive_opts_argv)                                                                 \
    X(guestfs_set_smp)                                                                             \
    X(guestfs_set_memsize)                                                                         \
    X(guestfs_set_autosync)                                                                        \
    X(guestfs_launch)                                                                              \
    X(guestfs_get_pid)                                                                             \
    X(guestfs_shutdown)                                                                            \
    X(guestfs_blockdev_getsize64)                                                                  \
    X(guestfs_pread_device)                                                                        \
    X(guestfs_pwrite_device)                                                                       \
    X(guestfs_mount)                                                                               \
    X(guestfs_mount_ro)                                                                            \
    X(guestfs_mount_options)                                                                       \
    X(guestfs_umount_all)                                                                          \
    X(guestfs_case_sensitive_path)                                                                 \
    X(guestfs_lstatns)                                                                             \
    X(guestfs_free_statns)                                                                         \
    X(guestfs_read_file)                                                                           \
    X(guestfs_pread)                                                                               \
    X(guestfs_write)                                                                               \
    X(guestfs_chmod)                                                                               \
    X(guestfs_lchown)                                                                              \
    X(guestfs_utimens)                                                                             \
    X(guestfs_cp_a)                                                                                \
    X(guestfs_rename)                                                                              \
    X(guestfs_rm_f)                                                                                \
    X(guestfs_sync)                                                                                \
    X(guestfs_vfs_type)                                                                            \
    X(guestfs_vfs_label)

static struct {
#define MEMBER(name) decltype(&::name) name;
    GUESTFS_CALLS(MEMBER)
#undef MEMBER
} gfs;

static bool fLoaded;

/* Loads libguestfs.so.0 once; false with the reason when it is not there. */
static bool LoadGuestfs(PSZ pszReason, ULONG cbReason)
{
    static void *pvLib;

    if (fLoaded)
        return true;
    if (pvLib == NULL)
        pvLib = dlopen("libguestfs.so.0", RTLD_NOW | RTLD_LOCAL);
    if (pvLib == NULL) {
        Say(pszReason, cbReason, ERROR_NOT_SUPPORTED,
            "disk images need libguestfs, which is not installed (libguestfs.so.0: %s)", dlerror());
        return false;
    }
#define LOAD(name)                                                                                 \
    if ((*(void **)&gfs.name = dlsym(pvLib, #name)) == NULL) {                                     \
        Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "libguestfs.so.0 lacks %s", #name);          \
        return false;                                                                              \
    }
    GUESTFS_CALLS(LOAD)
#undef LOAD
    fLoaded = true;
    return true;
}

#define MAX_MACHINES 8
/*
** The partition tables are read a window at a time: the MBR with every
** place its DLAT sector may lie (the last of a track of 63, 127 or 255
** sectors) in one call, an EBR with its DLAT sector in another.
*/
#define CSECTORS_WINDOW 255
/*
** A disk's first CB_FIRST bytes come in the first call, the MBR's: they
** hold its DLAT and, on most disks, the boot sector, FATs and root
** directory of a first FAT partition, which the open then reads from there
** (ReadPart) for no call of its own, until anything is mounted read-write.
*/
#define CB_FIRST (512 * 1024)

typedef struct _MACHINE {
    bool fInUse;
    guestfs_h *g;
    bool fWrite; /* launched with the disks writable */
    ULONG cDisks;
    dev_t adev[IMAGE_MAX_DISKS];
    ino_t aino[IMAGE_MAX_DISKS];
    IMAGEDISK aDisk[IMAGE_MAX_DISKS];
    char aszDevice[IMAGE_MAX_DISKS][32];
    IMAGEPART aPart[IMAGE_MAX_PARTS];
    ULONG cParts;
    ULONGLONG_IMG acbDisk[IMAGE_MAX_DISKS];
    LONG iMounted; /* the partition mounted at /, -1 for none */
    bool fMountedRw;
    /* the sectors last read from a disk: cWindow from lbaWindow of iWindow */
    ULONG iWindow, cWindow;
    ULONGLONG_IMG lbaWindow;
    unsigned char abWindow[CSECTORS_WINDOW * 512];
    char *apchFirst[IMAGE_MAX_DISKS]; /* a disk's first bytes (malloc), NULL where not read */
    size_t acbFirst[IMAGE_MAX_DISKS];
    bool fWritable; /* a file system was mounted read-write: apchFirst no longer holds */
    /* the watchdog's (Watchdog): read by its thread, hence atomic */
    long msDeadline; /* the end of the machine's time (MsNow), 0 for none */
    int pidQemu;     /* its qemu once launched, 0 while it starts */
    bool fTimedOut;  /* its qemu was ended at the deadline */
} MACHINE;

static void DropFirst(MACHINE *pm)
{
    for (ULONG i = 0; i < IMAGE_MAX_DISKS; i++) {
        free(pm->apchFirst[i]);
        pm->apchFirst[i] = NULL;
        pm->acbFirst[i] = 0;
    }
}

static MACHINE aMachine[MAX_MACHINES];

static long MsNow(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A qemu this process started that no launched machine has: the one being launched. */
static int StartingQemu(void)
{
    DIR *pdir = opendir("/proc");
    int pidFound = 0;

    for (struct dirent *pde; pdir != NULL && pidFound == 0 && (pde = readdir(pdir)) != NULL;) {
        char szPath[NAME_MAX + 16], szStat[512];
        if (pde->d_name[0] < '1' || pde->d_name[0] > '9')
            continue;
        snprintf(szPath, sizeof szPath, "/proc/%s/stat", pde->d_name);
        int fd = open(szPath, O_RDONLY | O_CLOEXEC);
        ssize_t cb = fd >= 0 ? read(fd, szStat, sizeof szStat - 1) : -1;
        if (fd >= 0)
            close(fd);
        if (cb <= 0)
            continue;
        szStat[cb] = '\0';
        const char *pszName = strchr(szStat, '('), *pszEnd = strrchr(szStat, ')');
        int pid = atoi(pde->d_name), pidParent = 0;
        char chState;
        if (pszName == NULL || pszEnd == NULL || strncmp(pszName + 1, "qemu", 4) != 0 ||
            sscanf(pszEnd + 1, " %c %d", &chState, &pidParent) != 2 || pidParent != getpid())
            continue;
        bool fKnown = false;
        for (int i = 0; i < MAX_MACHINES; i++)
            fKnown = fKnown || __atomic_load_n(&aMachine[i].pidQemu, __ATOMIC_ACQUIRE) == pid;
        if (!fKnown)
            pidFound = pid;
    }
    if (pdir != NULL)
        closedir(pdir);
    return pidFound;
}

/*
** The machines' deadline: a thread of its own, which ends the qemu of a
** machine whose time is up (kill alone: nothing of libguestfs's, whose
** handle is the main thread's), so that the call waiting on it returns.
*/
static void *Watchdog(void *)
{
    for (;;) {
        struct timespec ts = {0, 100 * 1000 * 1000};
        nanosleep(&ts, NULL);
        for (int i = 0; i < MAX_MACHINES; i++) {
            MACHINE *pm = &aMachine[i];
            long msDeadline = __atomic_load_n(&pm->msDeadline, __ATOMIC_ACQUIRE);
            if (msDeadline == 0 || MsNow() < msDeadline ||
                __atomic_load_n(&pm->fTimedOut, __ATOMIC_ACQUIRE))
                continue;
            int pid = __atomic_load_n(&pm->pidQemu, __ATOMIC_ACQUIRE);
            if (pid == 0)
                pid = StartingQemu();
            if (pid > 0 && kill(pid, SIGKILL) == 0)
                __atomic_store_n(&pm->fTimedOut, true, __ATOMIC_RELEASE);
        }
    }
    return NULL;
}

/* The machine's time starts now; the watchdog is started on the first. */
static void StartDeadline(MACHINE *pm)
{
    static bool fStarted;
    if (!fStarted) {
        pthread_t th;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        fStarted = pthread_create(&th, &attr, Watchdog, NULL) == 0;
        pthread_attr_destroy(&attr);
    }
    __atomic_store_n(&pm->fTimedOut, false, __ATOMIC_RELEASE);
    __atomic_store_n(&pm->pidQemu, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&pm->msDeadline, MsNow() + (long)ulLimitS * 1000, __ATOMIC_RELEASE);
}

/*
** libguestfs's last error, as a reason: its first line that holds anything
** (what follows is its advice on debugging: "Do: export LIBGUESTFS_DEBUG=1
** ..."), every byte that is no printable text shown escaped.
*/
static const char *LastError(guestfs_h *g)
{
    static char sz[IMAGE_CCH_REASON];
    const char *psz = gfs.guestfs_last_error(g);

    for (int i = 0; i < MAX_MACHINES; i++)
        if (aMachine[i].g == g && __atomic_load_n(&aMachine[i].fTimedOut, __ATOMIC_ACQUIRE)) {
            snprintf(sz, sizeof sz,
                     "the appliance gave no answer within the %lu s its machine is given, and "
                     "was ended: the image is left as the appliance left it",
                     (unsigned long)ulLimitS);
            return sz;
        }
    if (psz == NULL)
        return "the appliance failed";
    while (*psz == '\n' || *psz == '\r' || *psz == ' ')
        psz++;
    size_t cch = strcspn(psz, "\r\n");
    while (cch > 0 && psz[cch - 1] == ' ')
        cch--;
    sz[0] = '\0';
    EscapeBytes(sz, sizeof sz, psz, cch);
    return sz[0] != '\0' ? sz : "the appliance failed";
}

/* Whether the appliance's message says that qemu met another program's lock. */
static bool LockedOut(const char *pszError)
{
    return strstr(pszError, "lock") != NULL;
}

/* The progress line while the appliance starts: elapsed seconds, percent where reported. */
static volatile int iPercent = -1;
static pthread_mutex_t mtxProgress = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cvProgress = PTHREAD_COND_INITIALIZER;
static bool fLaunched;

static void *ProgressThread(void *pv)
{
    double tStart = *(double *)pv;

    pthread_mutex_lock(&mtxProgress);
    while (!fLaunched) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 250000000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&cvProgress, &mtxProgress, &ts);
        if (fLaunched)
            break;
        if (iPercent >= 0)
            fprintf(stderr, "\r%s: starting the disk image appliance: %3d%% %5.1f s", szIdent,
                    iPercent, Now() - tStart);
        else
            fprintf(stderr, "\r%s: starting the disk image appliance: %5.1f s", szIdent,
                    Now() - tStart);
        fflush(stderr);
    }
    fprintf(stderr, "\r\033[K");
    fflush(stderr);
    pthread_mutex_unlock(&mtxProgress);
    return NULL;
}

static void OnProgress(guestfs_h *, void *, uint64_t, int, int, const char *, size_t,
                       const uint64_t *array, size_t cArray)
{
    if (cArray >= 4 && array[3] != 0)
        iPercent = (int)(array[2] * 100 / array[3]);
}

/*
** Reads sectors of a disk of pm for the partition tables (letters.h): from
** the window of the last read where it holds them, else through a new
** window from lba (each call to the appliance costs a udev settle in it,
** a tenth of a second and more under TCG).
*/
static APIRET ReadSectors(PVOID pv, ULONG iDisk, ULONGLONG_IMG lba, ULONG cSectors, PVOID pBuf)
{
    MACHINE *pm = (MACHINE *)pv;
    ULONGLONG_IMG cDisk;
    size_t cb = 0;

    if (iDisk >= pm->cDisks || cSectors > CSECTORS_WINDOW)
        return ERROR_INVALID_PARAMETER;
    cDisk = pm->acbDisk[iDisk] / 512;
    if (lba >= cDisk || cSectors > cDisk - lba)
        return ERROR_READ_FAULT;
    if (lba == 0 && pm->apchFirst[iDisk] == NULL && !pm->fWritable) {
        size_t cbWant = cDisk * 512 < CB_FIRST ? (size_t)cDisk * 512 : CB_FIRST;
        char *pch = gfs.guestfs_pread_device(pm->g, pm->aszDevice[iDisk], (int)cbWant, 0, &cb);
        if (pch != NULL && cb == cbWant) {
            pm->apchFirst[iDisk] = pch;
            pm->acbFirst[iDisk] = cbWant;
        } else {
            free(pch);
        }
    }
    if (pm->apchFirst[iDisk] != NULL && (lba + cSectors) * 512 <= pm->acbFirst[iDisk]) {
        memcpy(pBuf, pm->apchFirst[iDisk] + lba * 512, (size_t)cSectors * 512);
        return NO_ERROR;
    }
    if (pm->cWindow == 0 || pm->iWindow != iDisk || lba < pm->lbaWindow ||
        lba + cSectors > pm->lbaWindow + pm->cWindow) {
        ULONG cWant = cDisk - lba < CSECTORS_WINDOW ? (ULONG)(cDisk - lba) : CSECTORS_WINDOW;
        pm->cWindow = 0;
        char *pch = gfs.guestfs_pread_device(pm->g, pm->aszDevice[iDisk], (int)(cWant * 512),
                                             (int64_t)(lba * 512), &cb);
        bool fWhole = pch != NULL && cb == (size_t)cWant * 512;
        if (fWhole)
            memcpy(pm->abWindow, pch, cb);
        free(pch);
        if (!fWhole)
            return ERROR_READ_FAULT;
        pm->iWindow = iDisk;
        pm->lbaWindow = lba;
        pm->cWindow = cWant;
    }
    memcpy(pBuf, pm->abWindow + (lba - pm->lbaWindow) * 512, (size_t)cSectors * 512);
    return NO_ERROR;
}

static void EndMachine(MACHINE *pm)
{
    __atomic_store_n(&pm->msDeadline, 0L, __ATOMIC_RELEASE);
    __atomic_store_n(&pm->pidQemu, 0, __ATOMIC_RELEASE);
    DropFirst(pm);
    pm->fWritable = false;
    if (pm->g != NULL)
        gfs.guestfs_close(pm->g);
    pm->g = NULL;
    pm->fInUse = false;
}

/* "disk 2 (IMAGE): " before a reason about one of several disks; "" for a machine of one. */
static const char *DiskTag(const MACHINE *pm, ULONG iDisk)
{
    static char sz[PATH_MAX + 32];
    if (pm->cDisks < 2)
        return "";
    snprintf(sz, sizeof sz, "disk %lu (%s): ", (unsigned long)iDisk + 1, pm->aDisk[iDisk].szHost);
    return sz;
}

/* Whether process pid holds open the file dev, ino. */
static bool HoldsOpen(long pid, dev_t dev, ino_t ino)
{
    char szDir[64];
    bool fFound = false;

    snprintf(szDir, sizeof szDir, "/proc/%ld/fd", pid);
    DIR *pdir = opendir(szDir);
    if (pdir == NULL)
        return false;
    for (struct dirent *pde; !fFound && (pde = readdir(pdir)) != NULL;) {
        struct stat st;
        fFound = pde->d_name[0] != '.' && fstatat(dirfd(pdir), pde->d_name, &st, 0) == 0 &&
                 st.st_dev == dev && st.st_ino == ino;
    }
    closedir(pdir);
    return fFound;
}

/* Starts the appliance of pm's disks; false with the reason. */
static APIRET Launch(MACHINE *pm, bool fWrite, PSZ pszReason, ULONG cbReason)
{
    double tStart = Now();
    APIRET rc;

    for (ULONG i = 0; i < pm->cDisks; i++) {
        IMAGEDISK *pd = &pm->aDisk[i];
        char szFormat[IMAGE_CCH_FORMAT], szWhy[256];

        rc = ImageCheckFormat(pd->fd, pd->szFormat[0] != '\0' ? pd->szFormat : NULL, szFormat,
                              szWhy, sizeof szWhy);
        if (rc != NO_ERROR)
            return Say(pszReason, cbReason, rc, "%s%s", DiskTag(pm, i), szWhy);
        snprintf(pd->szFormat, sizeof pd->szFormat, "%s", szFormat);
        if (fWrite && PlatOpenForWriting(pd->fd))
            return Say(pszReason, cbReason, ERROR_SHARING_VIOLATION,
                       "%sin use: another program holds the image open for writing",
                       DiskTag(pm, i));
    }
    StartDeadline(pm);
    pm->g = gfs.guestfs_create();
    if (pm->g == NULL)
        return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "the appliance cannot be made");
    gfs.guestfs_set_error_handler(pm->g, NULL, NULL);
    /*
    ** Two processors where the host has them: under TCG each is a host
    ** thread, and the appliance's start (udev, its scans) runs on both;
    ** 512 MiB, less memory for its kernel to set up than the default's
    ** 1280, and plenty for mounting a volume and reading one file.
    ** No sync at the shutdown: every write is followed by our own sync and
    ** unmount (ImageCommitFile), and the shutdown's second umount-all and
    ** sync would cost a third of a second under TCG.
    */
    if (sysconf(_SC_NPROCESSORS_ONLN) >= 2)
        gfs.guestfs_set_smp(pm->g, 2);
    gfs.guestfs_set_memsize(pm->g, 512);
    gfs.guestfs_set_autosync(pm->g, 0);
    for (ULONG i = 0; i < pm->cDisks; i++) {
        struct guestfs_add_drive_opts_argv opt;
        char szProc[64];

        memset(&opt, 0, sizeof opt);
        opt.bitmask =
            GUESTFS_ADD_DRIVE_OPTS_READONLY_BITMASK | GUESTFS_ADD_DRIVE_OPTS_FORMAT_BITMASK;
        opt.readonly = fWrite ? 0 : 1;
        opt.format = pm->aDisk[i].szFormat;
        /* the file that was opened and checked, never its name again */
        snprintf(szProc, sizeof szProc, "/proc/%ld/fd/%d", (long)getpid(), pm->aDisk[i].fd);
        if (gfs.guestfs_add_drive_opts_argv(pm->g, szProc, &opt) != 0) {
            rc = Say(pszReason, cbReason, ERROR_OPEN_FAILED, "%s%s", DiskTag(pm, i),
                     LastError(pm->g));
            EndMachine(pm);
            return rc;
        }
    }

    pthread_t th;
    bool fThread = false;
    if (fShowProgress) {
        iPercent = -1;
        fLaunched = false;
        gfs.guestfs_set_event_callback(pm->g, OnProgress, GUESTFS_EVENT_PROGRESS, 0, NULL);
        fThread = pthread_create(&th, NULL, ProgressThread, &tStart) == 0;
    }
    int iLaunch = gfs.guestfs_launch(pm->g);
    if (fThread) {
        pthread_mutex_lock(&mtxProgress);
        fLaunched = true;
        pthread_cond_signal(&cvProgress);
        pthread_mutex_unlock(&mtxProgress);
        pthread_join(th, NULL);
    }
    if (iLaunch != 0) {
        const char *pszError = LastError(pm->g);
        rc = LockedOut(pszError) ? Say(pszReason, cbReason, ERROR_SHARING_VIOLATION,
                                       "in use: another program holds the image (%s)", pszError)
                                 : Say(pszReason, cbReason, ERROR_OPEN_FAILED,
                                       "the disk image appliance did not start: %s", pszError);
        EndMachine(pm);
        return rc;
    }
    /*
    ** libguestfs gives qemu the name /proc/PID/fd/N leads to, not the file
    ** itself: the file qemu holds open must be the one checked (a name
    ** changed meanwhile would have put another file under it).  Where the
    ** backend tells no pid there is nothing to look at.
    */
    int pidQemu = gfs.guestfs_get_pid(pm->g);
    if (pidQemu > 0)
        __atomic_store_n(&pm->pidQemu, pidQemu, __ATOMIC_RELEASE);
    for (ULONG i = 0; pidQemu > 0 && i < pm->cDisks; i++)
        if (!HoldsOpen(pidQemu, pm->adev[i], pm->aino[i])) {
            rc = Say(pszReason, cbReason, ERROR_ACCESS_DENIED,
                     "%sthe appliance opened another file than the image checked (its name "
                     "was changed meanwhile)",
                     DiskTag(pm, i));
            gfs.guestfs_shutdown(pm->g);
            EndMachine(pm);
            return rc;
        }
    Phase(tStart, "appliance started (%s)", fWrite ? "read-write" : "read-only");
    pm->fWrite = fWrite;
    pm->iMounted = -1;

    /*
    ** The disks are /dev/sda, /dev/sdb... in the order they were added
    ** (guestfs(3)); their sizes told by the host where it can (the
    ** appliance's blockdev call runs a command and two udev settles).
    */
    double tTables = Now();
    rc = NO_ERROR;
    for (ULONG i = 0; rc == NO_ERROR && i < pm->cDisks; i++) {
        snprintf(pm->aszDevice[i], sizeof pm->aszDevice[i], "/dev/sd%c", (char)('a' + i));
        unsigned long long cbHost;
        int64_t cb = ImageDiskSize(pm->aDisk[i].fd, pm->aDisk[i].szFormat, &cbHost)
                         ? (int64_t)cbHost
                         : gfs.guestfs_blockdev_getsize64(pm->g, pm->aszDevice[i]);
        if (cb < 0)
            rc = Say(pszReason, cbReason, ERROR_READ_FAULT, "%s%s", DiskTag(pm, i),
                     LastError(pm->g));
        pm->acbDisk[i] = (ULONGLONG_IMG)cb;
    }
    if (rc == NO_ERROR) {
        char szWhy[256] = "";
        rc = ImageReadPartitions(pm->cDisks, pm->acbDisk, ReadSectors, pm, pm->aPart,
                                 IMAGE_MAX_PARTS, &pm->cParts, szWhy, sizeof szWhy);
        if (rc != NO_ERROR)
            Say(pszReason, cbReason, rc, "%s", szWhy);
        pm->cWindow = 0;
    }
    if (rc != NO_ERROR) {
        EndMachine(pm);
        return rc;
    }
    Phase(tTables, "partition tables read (%lu partitions)", (unsigned long)pm->cParts);
    return NO_ERROR;
}

APIRET ImageApplianceMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
                             PSZ pszReason, ULONG cbReason)
{
    struct stat ast[IMAGE_MAX_DISKS];
    MACHINE *pm = NULL;

    if (cDisks == 0 || cDisks > IMAGE_MAX_DISKS)
        return Say(pszReason, cbReason, ERROR_INVALID_PARAMETER, "1 to %d disks", IMAGE_MAX_DISKS);
    for (ULONG i = 0; i < cDisks; i++)
        if (fstat(aDisk[i].fd, &ast[i]) != 0)
            return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "%s: %s", aDisk[i].szHost,
                       strerror(errno));
    for (int i = 0; i < MAX_MACHINES && pm == NULL; i++) {
        MACHINE *p = &aMachine[i];
        bool fSame = p->fInUse && p->cDisks == cDisks;
        for (ULONG j = 0; fSame && j < cDisks; j++)
            fSame = p->adev[j] == ast[j].st_dev && p->aino[j] == ast[j].st_ino;
        if (fSame)
            pm = p;
    }
    if (pm != NULL && (pm->fWrite || !fWrite)) {
        *piMachine = (ULONG)(pm - aMachine);
        return NO_ERROR;
    }
    if (!LoadGuestfs(pszReason, cbReason))
        return ERROR_NOT_SUPPORTED;
    if (pm != NULL) { /* read-only so far: started again for writing */
        gfs.guestfs_shutdown(pm->g);
        EndMachine(pm);
    }
    for (int i = 0; i < MAX_MACHINES && pm == NULL; i++)
        if (!aMachine[i].fInUse)
            pm = &aMachine[i];
    if (pm == NULL)
        return Say(pszReason, cbReason, ERROR_TOO_MANY_OPEN_FILES, "too many disk images");
    memset(pm, 0, sizeof *pm);
    pm->cDisks = cDisks;
    for (ULONG i = 0; i < cDisks; i++) {
        pm->aDisk[i] = aDisk[i];
        pm->adev[i] = ast[i].st_dev;
        pm->aino[i] = ast[i].st_ino;
    }
    APIRET rc = Launch(pm, fWrite != FALSE, pszReason, cbReason);
    if (rc != NO_ERROR)
        return rc;
    pm->fInUse = true;
    *piMachine = (ULONG)(pm - aMachine);
    return NO_ERROR;
}

static MACHINE *MachineOf(ULONG iMachine)
{
    return iMachine < MAX_MACHINES && aMachine[iMachine].fInUse ? &aMachine[iMachine] : NULL;
}

/* "C: (disk 1 partition 1)" for messages. */
static void DriveName(const MACHINE *pm, ULONG iPart, char *psz, size_t cb)
{
    const IMAGEPART *pp = &pm->aPart[iPart];
    snprintf(psz, cb, "%c: (disk %lu partition %lu)", pp->chLetter != 0 ? pp->chLetter : '-',
             (unsigned long)pp->iDisk + 1, (unsigned long)pp->ulNumber);
}

/*
** Mounts szDevice read-only at /.  On disks attached for writing, through a
** read-only loop device over it: the kernel mounts a volume read-only and
** may still write to it (vfat frees the clusters of a file marked a
** directory when it forgets it; the block device's read-only flag only
** warns), but a loop device whose file is open for reading alone fails
** every write, so that nothing before the commit changes a byte.
*/
static int MountRo(MACHINE *pm, const char *pszDevice)
{
    return pm->fWrite ? gfs.guestfs_mount_options(pm->g, "ro,loop", pszDevice, "/")
                      : gfs.guestfs_mount_ro(pm->g, pszDevice, "/");
}

/* Mounts partition iPart at / (read-write when fWrite), unmounting another first. */
static APIRET MountPart(MACHINE *pm, ULONG iPart, bool fWrite, PSZ pszReason, ULONG cbReason)
{
    char szDevice[48], szDrive[64];
    double tStart = Now();

    if (pm->iMounted == (LONG)iPart && (pm->fMountedRw || !fWrite))
        return NO_ERROR;
    const IMAGEPART *ppWant = &pm->aPart[iPart];
    snprintf(szDevice, sizeof szDevice, "%s%lu", pm->aszDevice[ppWant->iDisk],
             (unsigned long)ppWant->ulNumber);
    if (fWrite) { /* from here the disks' first bytes may change */
        pm->fWritable = true;
        DropFirst(pm);
    }
    /* read-only until now, through the loop device: unmounted, then mounted read-write */
    if (pm->iMounted >= 0 && gfs.guestfs_umount_all(pm->g) != 0)
        return Say(pszReason, cbReason, ERROR_WRITE_FAULT, "%s", LastError(pm->g));
    pm->iMounted = -1;
    const IMAGEPART *pp = &pm->aPart[iPart];
    snprintf(szDevice, sizeof szDevice, "%s%lu", pm->aszDevice[pp->iDisk],
             (unsigned long)pp->ulNumber);
    /* noatime: the reads of the old file before the rename (the comparison, the backup) would
       otherwise have vfat write its entry again, the EA handle cleared, before any carry-over */
    int i =
        fWrite ? gfs.guestfs_mount_options(pm->g, "noatime", szDevice, "/") : MountRo(pm, szDevice);
    if (i != 0) {
        DriveName(pm, iPart, szDrive, sizeof szDrive);
        return Say(pszReason, cbReason, ERROR_INVALID_DRIVE,
                   "%s: the file system does not mount: %s", szDrive, LastError(pm->g));
    }
    pm->iMounted = (LONG)iPart;
    pm->fMountedRw = fWrite;
    Phase(tStart, "%c: mounted", pp->chLetter);
    return NO_ERROR;
}

static void Unmount(MACHINE *pm)
{
    if (pm->iMounted >= 0)
        gfs.guestfs_umount_all(pm->g);
    pm->iMounted = -1;
}

/*
** A partition of a machine, read by fatentry.h.  Its first CB_PART_WINDOW
** bytes come in one call, on the first read that lies there: the boot
** sector, the FATs and a FAT16 root directory of all but the largest
** volumes, for one udev settle in the appliance instead of one a read.
*/
#define CB_PART_WINDOW (512 * 1024)

typedef struct _PARTREAD {
    MACHINE *pm;
    char szDevice[48];
    ULONG iDisk;
    ULONGLONG_IMG offPart, cbPart;
    char *pchWindow; /* malloc, NULL until read */
    size_t cbWindow;
} PARTREAD;

static void InitPartRead(PARTREAD *pr, MACHINE *pm, const IMAGEPART *pp)
{
    memset(pr, 0, sizeof *pr);
    pr->pm = pm;
    pr->iDisk = pp->iDisk;
    pr->offPart = pp->offStart;
    pr->cbPart = pp->cb;
    snprintf(pr->szDevice, sizeof pr->szDevice, "%s%lu", pm->aszDevice[pp->iDisk],
             (unsigned long)pp->ulNumber);
}

static void EndPartRead(PARTREAD *pr)
{
    free(pr->pchWindow);
    pr->pchWindow = NULL;
}

static APIRET ReadPart(PVOID pv, ULONGLONG_IMG off, ULONG cb, PVOID pBuf)
{
    PARTREAD *pr = (PARTREAD *)pv;
    const MACHINE *pm = pr->pm;
    size_t cbRead = 0;

    if (!pm->fWritable && pm->apchFirst[pr->iDisk] != NULL &&
        pr->offPart + off + cb <= pm->acbFirst[pr->iDisk] && off + cb <= pr->cbPart) {
        memcpy(pBuf, pm->apchFirst[pr->iDisk] + pr->offPart + off, cb);
        return NO_ERROR;
    }
    if (pr->pchWindow == NULL && off + cb <= CB_PART_WINDOW && off + cb <= pr->cbPart) {
        size_t cbWant = pr->cbPart < CB_PART_WINDOW ? (size_t)pr->cbPart : CB_PART_WINDOW;
        char *pch = gfs.guestfs_pread_device(pr->pm->g, pr->szDevice, (int)cbWant, 0, &cbRead);
        if (pch != NULL && cbRead == cbWant) {
            pr->pchWindow = pch;
            pr->cbWindow = cbWant;
        } else {
            free(pch);
        }
    }
    if (pr->pchWindow != NULL && off + cb <= pr->cbWindow) {
        memcpy(pBuf, pr->pchWindow + off, cb);
        return NO_ERROR;
    }
    char *pch = gfs.guestfs_pread_device(pr->pm->g, pr->szDevice, (int)cb, (int64_t)off, &cbRead);
    bool fWhole = pch != NULL && cbRead == cb;

    if (fWhole)
        memcpy(pBuf, pch, cb);
    free(pch);
    return fWhole ? NO_ERROR : ERROR_READ_FAULT;
}

/*
** The short entry of pif's file into *pfe (fatentry.h) through pr;
** fCheckType: ERROR_NOT_SUPPORTED unless its partition is of a FAT type,
** where OS/2 mounts FAT (HPFS and JFS, 0x07 and 0x35, keep their attributes
** where the appliance does not reach).  No blkid call: the boot sector must
** hold a FAT parameter block, and the entry the commit writes must be the
** new file's (ImageFatIsReplacement), which a stale FAT boot sector on
** another file system never gives.
*/
static APIRET FindFatEntry(PARTREAD *pr, const IMAGEFILE *pif, bool fCheckType, IMAGEFATENTRY *pfe,
                           char *pszWhy, size_t cbWhy)
{
    static const UCHAR abFat[] = {0x01, 0x04, 0x06, 0x0b, 0x0c, 0x0e};
    const IMAGEPART *pp = &pr->pm->aPart[pif->iPart];

    if (fCheckType && memchr(abFat, pp->bType, sizeof abFat) == NULL)
        return ERROR_NOT_SUPPORTED;
    return ImageFatFindEntry(ReadPart, pr, pp->cb, pif->szGuest, pfe, pszWhy, (ULONG)cbWhy);
}

/*
** After the rename, sync and unmount: the new file's entry takes the old
** one's attributes and creation time (fatentry.h), those bytes written
** alone and synced.  The content is committed by then, so a failure is a
** warning, in pszWarn ("" when none).  No read-back: after the sync it
** would come from the appliance's own cache, which pwrite_device's count
** already vouches for.
*/
static void CarryFatEntry(MACHINE *pm, const IMAGEFILE *pif, ULONG cbNew, PSZ pszWarn, ULONG cbWarn,
                          IMAGEFATENTRY *pfeCarried)
{
    static const char szNot[] = "written, but its FAT attributes and creation time were not "
                                "carried over";
    PARTREAD pr;
    IMAGEFATENTRY feNew;
    UCHAR ab[IMAGE_FAT_CB_CARRIED], abSector[512];
    char szWhy[256] = "";
    double tStart = Now();

    Say(pszWarn, cbWarn, NO_ERROR, "%s", "");
    memset(pfeCarried, 0, sizeof *pfeCarried);
    if (pif->rcFat == ERROR_NOT_SUPPORTED)
        return;
    if (pif->rcFat != NO_ERROR) {
        Say(pszWarn, cbWarn, NO_ERROR, "%s: %s: its entry was not found when it was read: %s",
            pif->szHost, szNot, pif->szFatWhy);
        return;
    }
    /* the vfat driver gives the renamed file the entry it replaces: looked at first there */
    InitPartRead(&pr, pm, &pm->aPart[pif->iPart]);
    feNew = pif->feOld;
    if (ReadPart(&pr, feNew.offEntry / 512 * 512, sizeof abSector, abSector) == NO_ERROR)
        memcpy(feNew.abEntry, abSector + feNew.offEntry % 512, sizeof feNew.abEntry);
    if (!ImageFatIsReplacement(&pif->feOld, &feNew, cbNew) &&
        FindFatEntry(&pr, pif, false, &feNew, szWhy, sizeof szWhy) != NO_ERROR) {
        Say(pszWarn, cbWarn, NO_ERROR, "%s: %s: %s", pif->szHost, szNot, szWhy);
    } else if (!ImageFatIsReplacement(&pif->feOld, &feNew, cbNew)) {
        Say(pszWarn, cbWarn, NO_ERROR, "%s: %s: the entry found is not the new file's", pif->szHost,
            szNot);
    } else {
        ImageFatCarry(&pif->feOld, &feNew, ab);
        ULONGLONG_IMG offCarried = feNew.offEntry + IMAGE_FAT_OFF_CARRIED;
        if (memcmp(ab, feNew.abEntry + IMAGE_FAT_OFF_CARRIED, sizeof ab) != 0 &&
            (gfs.guestfs_pwrite_device(pm->g, pr.szDevice, (const char *)ab, sizeof ab,
                                       (int64_t)offCarried) != (int)sizeof ab ||
             gfs.guestfs_sync(pm->g) != 0))
            Say(pszWarn, cbWarn, NO_ERROR, "%s: %s: %s", pif->szHost, szNot, LastError(pm->g));
        else {
            memcpy(feNew.abEntry + IMAGE_FAT_OFF_CARRIED, ab, sizeof ab);
            *pfeCarried = feNew;
            Phase(tStart, "%s: FAT attributes and creation time carried over", pif->szGuest);
        }
    }
    EndPartRead(&pr);
}

/*
** Before the rename, the volume unmounted: the replacement's own entry
** (szTemp) takes what ImageFatCarry gives it, so that the rename, which
** keeps the inode's attributes and creation time as read from there,
** leaves them right whenever the run ends after it; the entry, freed by the
** rename, keeps the EA handle for the next run (the stash, fatentry.h).
** *pfeStash: where it is (offEntry 0 when none was written).
*/
static void StashFatEntry(MACHINE *pm, const IMAGEFILE *pif, const char *pszTemp, ULONG cbNew,
                          IMAGEFATENTRY *pfeStash)
{
    PARTREAD pr;
    IMAGEFATENTRY feTemp;
    UCHAR ab[IMAGE_FAT_CB_CARRIED];
    char szWhy[256];

    memset(pfeStash, 0, sizeof *pfeStash);
    InitPartRead(&pr, pm, &pm->aPart[pif->iPart]);
    if (ImageFatFindEntry(ReadPart, &pr, pm->aPart[pif->iPart].cb, pszTemp, &feTemp, szWhy,
                          sizeof szWhy) == NO_ERROR &&
        ImageFatFileSize(&feTemp) == cbNew &&
        (ImageFatFirstCluster(&feTemp) == 0) == (cbNew == 0)) {
        ImageFatCarry(&pif->feOld, &feTemp, ab);
        if (gfs.guestfs_pwrite_device(pm->g, pr.szDevice, (const char *)ab, sizeof ab,
                                      (int64_t)(feTemp.offEntry + IMAGE_FAT_OFF_CARRIED)) ==
                (int)sizeof ab &&
            gfs.guestfs_sync(pm->g) == 0)
            *pfeStash = feTemp;
    }
    EndPartRead(&pr);
}

/* The stash at pfeStash, once the live entry pfeLive holds what it kept: wiped (synced). */
static void WipeStash(MACHINE *pm, ULONG iPart, const IMAGEFATENTRY *pfeStash,
                      const IMAGEFATENTRY *pfeLive)
{
    PARTREAD pr;
    UCHAR abSector[512], abZero[IMAGE_FAT_CB_ENTRY - 1];

    if (pfeStash->offEntry == 0)
        return;
    InitPartRead(&pr, pm, &pm->aPart[iPart]);
    memset(abZero, 0, sizeof abZero);
    if (ReadPart(&pr, pfeStash->offEntry / 512 * 512, sizeof abSector, abSector) == NO_ERROR &&
        ImageFatIsStashOf(abSector + pfeStash->offEntry % 512, pfeLive) &&
        gfs.guestfs_pwrite_device(pm->g, pr.szDevice, (const char *)abZero, sizeof abZero,
                                  (int64_t)pfeStash->offEntry + 1) == (int)sizeof abZero) {
        gfs.guestfs_sync(pm->g);
        DropFirst(pm); /* the first bytes kept from the start may hold the stash */
        pm->fWritable = true;
    }
    EndPartRead(&pr);
}

/*
** At an open for writing, a stash of pif's entry that a commit left (it
** ended between its rename and its carry-over): put back into the live
** entry (pif->feOld, which the next commit carries) and wiped.  The one
** write before a commit: it finishes what an earlier run of either program
** began.
*/
static void PutBackStash(MACHINE *pm, IMAGEFILE *pif)
{
    PARTREAD pr;
    IMAGEFATENTRY feStash;
    UCHAR ab[IMAGE_FAT_CB_CARRIED];
    char szWhy[256];
    double tStart = Now();

    InitPartRead(&pr, pm, &pm->aPart[pif->iPart]);
    if (ImageFatFindStash(ReadPart, &pr, pm->aPart[pif->iPart].cb, &pif->feOld, &feStash, szWhy,
                          sizeof szWhy) == NO_ERROR) {
        ImageFatCarry(&feStash, &pif->feOld, ab);
        bool fDone = memcmp(ab, pif->feOld.abEntry + IMAGE_FAT_OFF_CARRIED, sizeof ab) == 0;
        if (!fDone &&
            gfs.guestfs_pwrite_device(pm->g, pr.szDevice, (const char *)ab, sizeof ab,
                                      (int64_t)(pif->feOld.offEntry + IMAGE_FAT_OFF_CARRIED)) ==
                (int)sizeof ab &&
            gfs.guestfs_sync(pm->g) == 0) {
            memcpy(pif->feOld.abEntry + IMAGE_FAT_OFF_CARRIED, ab, sizeof ab);
            DropFirst(pm); /* the first bytes kept from the start hold the entry as it was */
            pm->fWritable = true;
            fDone = true;
        }
        EndPartRead(&pr);
        if (fDone) {
            WipeStash(pm, pif->iPart, &feStash, &pif->feOld);
            Phase(tStart, "%s: FAT attributes an interrupted run left put back", pif->szGuest);
        }
        return;
    }
    EndPartRead(&pr);
}

#define CB_PREAD_MAX (1024 * 1024) /* well inside a message of the appliance's protocol */

/*
** The bytes of the file pszGuest, cbHint long by its stat (malloc, *pcb):
** one pread asking a byte more, which a file of that size does not give
** (read_file downloads through a temporary file, and the appliance runs
** two udev settles for it); read_file where the size is 0 or too large
** for one message.  A file found longer than cbHint is read whole again.
*/
static char *ReadWhole(guestfs_h *g, const char *pszGuest, long long cbHint, size_t *pcb)
{
    *pcb = 0;
    if (cbHint > 0 && cbHint < CB_PREAD_MAX) {
        char *pch = gfs.guestfs_pread(g, pszGuest, (int)cbHint + 1, 0, pcb);
        if (pch == NULL || *pcb <= (size_t)cbHint)
            return pch;
        free(pch);
    }
    return gfs.guestfs_read_file(g, pszGuest, pcb);
}

APIRET ImageApplianceOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite,
                              IMAGEFILE *pif, PSZ pszReason, ULONG cbReason)
{
    MACHINE *pm = MachineOf(iMachine);
    char szWhy[256], szDrive[64], szPath[1024];
    ULONG iPart;
    APIRET rc;

    memset(pif, 0, sizeof *pif);
    pif->rcFat = ERROR_NOT_SUPPORTED;
    if (pm == NULL)
        return Say(pszReason, cbReason, ERROR_INVALID_HANDLE, "no such disk image");
    if (chLetter >= 'a' && chLetter <= 'z')
        chLetter = (CHAR)(chLetter - 'a' + 'A');
    rc = ImageFindLetter(pm->aPart, pm->cParts, chLetter, &iPart, szWhy, sizeof szWhy);
    if (rc != NO_ERROR)
        return Say(pszReason, cbReason, ERROR_INVALID_DRIVE, "%s", szWhy);
    DriveName(pm, iPart, szDrive, sizeof szDrive);

    /* the OS/2 path as the appliance names it; "." and ".." are no components */
    size_t cch = 0;
    if (pszPath[0] != '\\' && pszPath[0] != '/')
        return Say(pszReason, cbReason, ERROR_PATH_NOT_FOUND,
                   "%s: not a path from the drive's root", szDrive);
    for (PCSZ pch = pszPath; *pch != '\0'; pch++) {
        if (cch + 2 >= sizeof szPath)
            return Say(pszReason, cbReason, ERROR_FILENAME_EXCED_RANGE, "the path is too long");
        szPath[cch++] = *pch == '\\' ? '/' : *pch;
    }
    szPath[cch] = '\0';
    for (char *psz = szPath + 1; *psz != '\0';) {
        size_t cchComp = strcspn(psz, "/");
        if (cchComp == 0 || (cchComp == 1 && psz[0] == '.') ||
            (cchComp == 2 && psz[0] == '.' && psz[1] == '.'))
            return Say(pszReason, cbReason, ERROR_PATH_NOT_FOUND,
                       "\".\", \"..\" and empty names are not accepted");
        psz += cchComp + (psz[cchComp] == '/');
    }
    if (fWrite && !pm->fWrite)
        return Say(pszReason, cbReason, ERROR_WRITE_PROTECT, "the image was opened read-only");
    /* read-only until the commit: a death before it leaves even FAT's dirty bit unset */
    rc = MountPart(pm, iPart, false, pszReason, cbReason);
    if (rc != NO_ERROR)
        return rc;

    double tStart = Now();
    const char *pszImage = pm->aDisk[pm->aPart[iPart].iDisk].szHost;
    snprintf(pif->szHost, sizeof pif->szHost, "%s: %s%s", pszImage, szDrive, szPath);
    char *pszFound = gfs.guestfs_case_sensitive_path(pm->g, szPath);
    if (pszFound == NULL)
        return Say(pszReason, cbReason, ERROR_FILE_NOT_FOUND, "%s", LastError(pm->g));
    snprintf(pif->szGuest, sizeof pif->szGuest, "%s", pszFound);
    free(pszFound);
    snprintf(pif->szHost, sizeof pif->szHost, "%s: %s%s", pszImage, szDrive, pif->szGuest);
    struct guestfs_statns *pst = gfs.guestfs_lstatns(pm->g, pif->szGuest);
    if (pst == NULL)
        return Say(pszReason, cbReason, ERROR_FILE_NOT_FOUND, "No such file or directory");
    ULONG ulMode = (ULONG)pst->st_mode;
    long long cbFile = pst->st_size, cLinks = pst->st_nlink;
    pif->lUid = (LONG)pst->st_uid;
    pif->lGid = (LONG)pst->st_gid;
    pif->llAtime = pst->st_atime_sec;
    pif->llAtimeNs = pst->st_atime_nsec;
    gfs.guestfs_free_statns(pst);
    pif->ulMode = ulMode;
    if (S_ISDIR(ulMode))
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED, "Is a directory");
    if (!S_ISREG(ulMode))
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED, "not a regular file");
    if (fWrite && (ulMode & 0222) == 0)
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED,
                   "read-only: no write permission bit is set");
    if (fWrite && cLinks > 1)
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED,
                   "has %lld names: a replacement would split them", cLinks);
    if (cbFile < 0 || (unsigned long long)cbFile > IMAGE_MAX_FILE)
        return Say(pszReason, cbReason, ERROR_READ_FAULT, "File too large");
    size_t cbRead = 0;
    char *pch = ReadWhole(pm->g, pif->szGuest, cbFile, &cbRead);
    if (pch == NULL)
        return Say(pszReason, cbReason, ERROR_READ_FAULT, "%s", LastError(pm->g));
    pif->pchRead = pch;
    pif->cbRead = (ULONG)cbRead;
    pif->iMachine = iMachine;
    pif->iPart = iPart;
    pif->fWrite = fWrite;
    Phase(tStart, "%c:%s read (%lu bytes)", chLetter, pszPath, (unsigned long)cbRead);
    if (fWrite) {
        tStart = Now();
        PARTREAD pr;
        InitPartRead(&pr, pm, &pm->aPart[iPart]);
        pif->rcFat = FindFatEntry(&pr, pif, true, &pif->feOld, pif->szFatWhy, sizeof pif->szFatWhy);
        /* a damaged volume is refused before the vfat driver frees a chain it cannot trust */
        rc = pif->rcFat == ERROR_NOT_SUPPORTED
                 ? NO_ERROR
                 : ImageFatCheckPath(ReadPart, &pr, pm->aPart[iPart].cb, pif->szGuest, szWhy,
                                     sizeof szWhy);
        EndPartRead(&pr);
        if (rc == ERROR_INVALID_DATA) { /* nothing written, the stash of a killed run kept */
            ImageApplianceCloseFile(pif);
            return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                       "the FAT volume is damaged: %s; run CHKDSK on it under OS/2", szWhy);
        }
        if (pif->rcFat == NO_ERROR)
            PutBackStash(pm, pif);
        if (pif->rcFat != ERROR_NOT_SUPPORTED)
            Phase(tStart, "%c:%s FAT entry %s", chLetter, pszPath,
                  pif->rcFat == NO_ERROR ? "read and checked" : "not found");
    }
    return NO_ERROR;
}

VOID ImageApplianceCloseFile(IMAGEFILE *pif)
{
    if (!pif->fReadTaken)
        free(pif->pchRead);
    pif->pchRead = NULL;
}

/* The temporary name beside szGuest: 8.3 and upper case, so FAT makes no long name for it. */
static void TempName(const char *pszGuest, char *psz, size_t cb)
{
    const char *pszSlash = strrchr(pszGuest, '/');
    int cchDir = (int)(pszSlash - pszGuest);
    snprintf(psz, cb, "%.*s/CS%06X.TMP", cchDir, pszGuest, (unsigned)(getpid() & 0xFFFFFF));
}

/* Whether the mode, owner or group that failed to be set is already as wanted (FAT). */
static bool AlreadySo(MACHINE *pm, const char *pszGuest, const IMAGEFILE *pif, int iWhat)
{
    struct guestfs_statns *pst = gfs.guestfs_lstatns(pm->g, pszGuest);
    bool f = false;
    if (pst != NULL) {
        f = iWhat == 0 ? ((ULONG)pst->st_mode & 07777) == (pif->ulMode & 07777)
                       : pst->st_uid == pif->lUid && pst->st_gid == pif->lGid;
        gfs.guestfs_free_statns(pst);
    }
    return f;
}

APIRET ImageApplianceCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                                BOOL *pfReplaced, PSZ pszReason, ULONG cbReason)
{
    MACHINE *pm = MachineOf(pif->iMachine);
    char szTemp[1100], szBackup[1100];
    double tStart = Now();
    APIRET rc = NO_ERROR;
    bool fTemp = false;
    IMAGEFATENTRY feStash, feCarried;

    memset(&feStash, 0, sizeof feStash);
    *pfReplaced = FALSE;
    if (pm == NULL || !pif->fWrite)
        return Say(pszReason, cbReason, ERROR_ACCESS_DENIED, "not opened for writing");
    rc = MountPart(pm, pif->iPart, true, pszReason, cbReason);
    if (rc != NO_ERROR)
        return rc;
    guestfs_h *g = pm->g;
    TempName(pif->szGuest, szTemp, sizeof szTemp);
    gfs.guestfs_rm_f(g, szTemp);
    if (gfs.guestfs_write(g, szTemp, pchNew, cbNew) != 0) {
        rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT, "%s", LastError(g));
        goto out;
    }
    fTemp = true;
    if (gfs.guestfs_chmod(g, (int)(pif->ulMode & 07777), szTemp) != 0 &&
        !AlreadySo(pm, szTemp, pif, 0)) {
        rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT, "the mode cannot be carried over: %s",
                 LastError(g));
        goto out;
    }
    if (gfs.guestfs_lchown(g, (int)pif->lUid, (int)pif->lGid, szTemp) != 0 &&
        !AlreadySo(pm, szTemp, pif, 1)) {
        rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT, "the owner cannot be carried over: %s",
                 LastError(g));
        goto out;
    }
    /* the old file must still hold the bytes that were read */
    {
        size_t cbNow = 0;
        char *pchNow = ReadWhole(g, pif->szGuest, pif->cbRead, &cbNow);
        bool fSame =
            pchNow != NULL && cbNow == pif->cbRead && memcmp(pchNow, pif->pchRead, cbNow) == 0;
        free(pchNow);
        if (!fSame) {
            rc = Say(pszReason, cbReason, ERROR_LOCK_VIOLATION,
                     "changed since it was read: nothing was written");
            goto out;
        }
    }
    if (pszBackup != NULL) {
        snprintf(szBackup, sizeof szBackup, "%s%s", pif->szGuest, pszBackup);
        struct guestfs_statns *pst = gfs.guestfs_lstatns(g, szBackup);
        if (pst != NULL) {
            bool fFile = S_ISREG(pst->st_mode) && pst->st_nlink == 1;
            gfs.guestfs_free_statns(pst);
            if (!fFile) {
                rc = Say(pszReason, cbReason, ERROR_ACCESS_DENIED,
                         "the backup's name is taken by something other than a file of one name");
                goto out;
            }
            *pfReplaced = TRUE;
        }
        if (gfs.guestfs_cp_a(g, pif->szGuest, szBackup) != 0) {
            rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT, "the backup cannot be made: %s",
                     LastError(g));
            goto out;
        }
    }
    Step("image:written");
    if (pif->rcFat == NO_ERROR) { /* the stash, in the replacement's entry: unmounted for it */
        if (gfs.guestfs_sync(g) != 0 || gfs.guestfs_umount_all(g) != 0) {
            rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT, "%s", LastError(g));
            goto out;
        }
        pm->iMounted = -1;
        StashFatEntry(pm, pif, szTemp, cbNew, &feStash);
        Step("image:stashed");
        rc = MountPart(pm, pif->iPart, true, pszReason, cbReason);
        if (rc != NO_ERROR)
            goto out;
    }
    if (gfs.guestfs_rename(g, szTemp, pif->szGuest) != 0) {
        rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT, "%s", LastError(g));
        goto out;
    }
    fTemp = false;
    if (gfs.guestfs_sync(g) != 0 || gfs.guestfs_umount_all(g) != 0) {
        pm->iMounted = -1;
        return Say(pszReason, cbReason, ERROR_WRITE_FAULT, "%s", LastError(g));
    }
    pm->iMounted = -1;
    Phase(tStart, "%s written, synced and unmounted", pif->szGuest);
    Step("image:renamed");
    char szWarn[IMAGE_CCH_REASON];
    CarryFatEntry(pm, pif, cbNew, szWarn, sizeof szWarn, &feCarried);
    if (szWarn[0] != '\0') /* the content is in place: a warning, apart from the failures */
        PlatWarn(szWarn);
    if (cbReason > 0)
        pszReason[0] = '\0';
    Step("image:carried");
    if (feCarried.offEntry != 0)
        WipeStash(pm, pif->iPart, &feStash, &feCarried);
    return NO_ERROR;

out:
    if (fTemp)
        gfs.guestfs_rm_f(g, szTemp);
    gfs.guestfs_sync(g);
    Unmount(pm);
    return rc;
}

APIRET ImageApplianceListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
                                PSZ pszReason, ULONG cbReason)
{
    MACHINE *pm = MachineOf(iMachine);

    if (pm == NULL)
        return Say(pszReason, cbReason, ERROR_INVALID_HANDLE, "no such disk image");
    *pcDrives = 0;
    Unmount(pm);
    for (ULONG i = 0; i < pm->cParts && i < cMax; i++) {
        IMAGEDRIVE *pd = &aDrive[i];
        char szDevice[48];

        memset(pd, 0, sizeof *pd);
        pd->part = pm->aPart[i];
        snprintf(szDevice, sizeof szDevice, "%s%lu", pm->aszDevice[pd->part.iDisk],
                 (unsigned long)pd->part.ulNumber);
        char *psz = gfs.guestfs_vfs_type(pm->g, szDevice);
        if (psz != NULL) {
            snprintf(pd->szFs, sizeof pd->szFs, "%s", psz);
            free(psz);
        }
        psz = pd->szFs[0] != '\0' ? gfs.guestfs_vfs_label(pm->g, szDevice) : NULL;
        if (psz != NULL) {
            snprintf(pd->szLabel, sizeof pd->szLabel, "%s", psz);
            free(psz);
        }
        if (pd->szFs[0] != '\0' && MountRo(pm, szDevice) == 0) {
            char *pszFound = gfs.guestfs_case_sensitive_path(pm->g, "/CONFIG.SYS");
            struct guestfs_statns *pst =
                pszFound != NULL ? gfs.guestfs_lstatns(pm->g, pszFound) : NULL;
            pd->fConfigSys = pst != NULL && S_ISREG(pst->st_mode);
            if (pst != NULL)
                gfs.guestfs_free_statns(pst);
            free(pszFound);
            gfs.guestfs_umount_all(pm->g);
        }
        (*pcDrives)++;
    }
    return NO_ERROR;
}

APIRET ImageApplianceEndAll(PSZ pszReason, ULONG cbReason)
{
    APIRET rc = NO_ERROR;

    for (int i = 0; i < MAX_MACHINES; i++) {
        MACHINE *pm = &aMachine[i];
        if (!pm->fInUse)
            continue;
        double tStart = Now();
        Unmount(pm);
        if (gfs.guestfs_shutdown(pm->g) != 0 && rc == NO_ERROR)
            rc = Say(pszReason, cbReason, ERROR_WRITE_FAULT,
                     "the appliance did not shut down cleanly: %s", LastError(pm->g));
        EndMachine(pm);
        Phase(tStart, "appliance shut down");
    }
    return rc;
}

#endif /* CSYS_HAVE_GUESTFS */

const IMAGEBACKEND ImageApplianceTable = {
    "appliance",
    ImageApplianceMachine,
    ImageApplianceOpenFile,
    ImageApplianceCommitFile,
    ImageApplianceCloseFile,
    ImageApplianceListDrives,
    ImageApplianceEndAll,
    ImageApplianceSetTimeLimit,
    ImageApplianceSetReporting,
};
