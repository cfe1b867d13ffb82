/*
** The image backend (imgfs.h): libguestfs loaded at the first use, one
** appliance per machine, files read whole and written back beside the old
** one, then renamed over it.
*/
#include "imgfs.h"
#include "imgworker.h"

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

#include "textrules.h"

#ifdef CSYS_HAVE_GUESTFS
#include <dlfcn.h>
#include <guestfs.h>
#include <pthread.h>
#endif

static const char szNotBuilt[] = "built without disk image support";

static char szIdent[32] = "csys";
static bool fShowProgress, fShowPhases;

VOID ImageLocalSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose)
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

APIRET ImageLocalMachine(const IMAGEDISK *, ULONG, BOOL, PULONG, PSZ pszReason, ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

APIRET ImageLocalOpenFile(ULONG, CHAR, PCSZ, BOOL, IMAGEFILE *, PSZ pszReason, ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

APIRET ImageLocalCommitFile(IMAGEFILE *, const CHAR *, ULONG, PCSZ, BOOL *, PSZ pszReason,
                            ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

VOID ImageLocalCloseFile(IMAGEFILE *pif)
{
    free(pif->pchRead);
    pif->pchRead = NULL;
}

APIRET ImageLocalListDrives(ULONG, IMAGEDRIVE *, ULONG, PULONG, PSZ pszReason, ULONG cbReason)
{
    return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED, "%s", szNotBuilt);
}

APIRET ImageLocalEndAll(PSZ, ULONG)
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
    X(guestfs_launch)                                                                              \
    X(guestfs_shutdown)                                                                            \
    X(guestfs_list_devices)                                                                        \
    X(guestfs_blockdev_getsize64)                                                                  \
    X(guestfs_pread_device)                                                                        \
    X(guestfs_mount)                                                                               \
    X(guestfs_mount_ro)                                                                            \
    X(guestfs_mount_options)                                                                       \
    X(guestfs_umount_all)                                                                          \
    X(guestfs_case_sensitive_path)                                                                 \
    X(guestfs_lstatns)                                                                             \
    X(guestfs_free_statns)                                                                         \
    X(guestfs_read_file)                                                                           \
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
#define CSECTORS_FIRST 63 /* the first track: the MBR and its DLAT sector */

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
    LONG iMounted;                 /* the partition mounted at /, -1 for none */
    bool afFirst[IMAGE_MAX_DISKS]; /* aabFirst holds the disk's first sectors */
    unsigned char aabFirst[IMAGE_MAX_DISKS][CSECTORS_FIRST * 512];
    bool fMountedRw;
} MACHINE;

static MACHINE aMachine[MAX_MACHINES];

static const char *LastError(guestfs_h *g)
{
    const char *psz = gfs.guestfs_last_error(g);
    return psz != NULL ? psz : "the appliance failed";
}

/* Whether another program holds the file open for writing: it refuses a read lease. */
static bool OpenForWriting(int fd)
{
    struct sigaction sa, saOld;
    bool fInUse;

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    if (sigaction(SIGIO, &sa, &saOld) != 0)
        return false;
    fInUse = fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
    if (!fInUse)
        fcntl(fd, F_SETLEASE, F_UNLCK);
    sigaction(SIGIO, &saOld, NULL);
    return fInUse;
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

/* Reads sectors of a disk of pm for the partition tables (letters.h). */
static APIRET ReadSectors(PVOID pv, ULONG iDisk, ULONGLONG_IMG lba, ULONG cSectors, PVOID pBuf)
{
    MACHINE *pm = (MACHINE *)pv;
    size_t cb = 0;

    if (iDisk >= pm->cDisks || cSectors > 2048)
        return ERROR_INVALID_PARAMETER;
    /* the first track of each disk (the MBR, the DLAT after it) read once */
    if (lba + cSectors <= CSECTORS_FIRST) {
        if (!pm->afFirst[iDisk]) {
            char *pchFirst =
                gfs.guestfs_pread_device(pm->g, pm->aszDevice[iDisk], CSECTORS_FIRST * 512, 0, &cb);
            bool fWhole = pchFirst != NULL && cb == CSECTORS_FIRST * 512;
            if (fWhole)
                memcpy(pm->aabFirst[iDisk], pchFirst, cb);
            free(pchFirst);
            if (!fWhole)
                return ERROR_READ_FAULT;
            pm->afFirst[iDisk] = true;
        }
        memcpy(pBuf, pm->aabFirst[iDisk] + lba * 512, (size_t)cSectors * 512);
        return NO_ERROR;
    }
    char *pch = gfs.guestfs_pread_device(pm->g, pm->aszDevice[iDisk], (int)(cSectors * 512),
                                         (int64_t)(lba * 512), &cb);
    if (pch == NULL)
        return ERROR_READ_FAULT;
    bool fWhole = cb == (size_t)cSectors * 512;
    if (fWhole)
        memcpy(pBuf, pch, cb);
    free(pch);
    return fWhole ? NO_ERROR : ERROR_READ_FAULT;
}

static void EndMachine(MACHINE *pm)
{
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
        if (fWrite && OpenForWriting(pd->fd))
            return Say(pszReason, cbReason, ERROR_SHARING_VIOLATION,
                       "%sin use: another program holds the image open for writing",
                       DiskTag(pm, i));
    }
    pm->g = gfs.guestfs_create();
    if (pm->g == NULL)
        return Say(pszReason, cbReason, ERROR_OPEN_FAILED, "the appliance cannot be made");
    gfs.guestfs_set_error_handler(pm->g, NULL, NULL);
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
    Phase(tStart, "appliance started (%s)", fWrite ? "read-write" : "read-only");
    pm->fWrite = fWrite;
    pm->iMounted = -1;

    double tTables = Now();
    char **apszDev = gfs.guestfs_list_devices(pm->g);
    ULONG cDev = 0;
    ULONGLONG_IMG acb[IMAGE_MAX_DISKS];
    for (; apszDev != NULL && apszDev[cDev] != NULL; cDev++) {
        if (cDev < pm->cDisks)
            snprintf(pm->aszDevice[cDev], sizeof pm->aszDevice[cDev], "%s", apszDev[cDev]);
        free(apszDev[cDev]);
    }
    free(apszDev);
    rc = cDev == pm->cDisks ? NO_ERROR : ERROR_OPEN_FAILED;
    if (rc != NO_ERROR)
        Say(pszReason, cbReason, rc, "the appliance shows %lu disks, not %lu", (unsigned long)cDev,
            (unsigned long)pm->cDisks);
    for (ULONG i = 0; rc == NO_ERROR && i < pm->cDisks; i++) {
        int64_t cb = gfs.guestfs_blockdev_getsize64(pm->g, pm->aszDevice[i]);
        if (cb < 0)
            rc = Say(pszReason, cbReason, ERROR_READ_FAULT, "%s%s", DiskTag(pm, i),
                     LastError(pm->g));
        acb[i] = (ULONGLONG_IMG)cb;
    }
    if (rc == NO_ERROR) {
        char szWhy[256] = "";
        rc = ImageReadPartitions(pm->cDisks, acb, ReadSectors, pm, pm->aPart, IMAGE_MAX_PARTS,
                                 &pm->cParts, szWhy, sizeof szWhy);
        if (rc != NO_ERROR)
            Say(pszReason, cbReason, rc, "%s", szWhy);
    }
    if (rc != NO_ERROR) {
        EndMachine(pm);
        return rc;
    }
    Phase(tTables, "partition tables read (%lu partitions)", (unsigned long)pm->cParts);
    return NO_ERROR;
}

APIRET ImageLocalMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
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
    if (pm->iMounted == (LONG)iPart && fWrite &&
        gfs.guestfs_mount_options(pm->g, "remount,rw", szDevice, "/") == 0) {
        pm->fMountedRw = true; /* read-only until now: made writable in place */
        Phase(tStart, "%c: mounted read-write again", ppWant->chLetter);
        return NO_ERROR;
    }
    if (pm->iMounted >= 0 && gfs.guestfs_umount_all(pm->g) != 0)
        return Say(pszReason, cbReason, ERROR_WRITE_FAULT, "%s", LastError(pm->g));
    pm->iMounted = -1;
    const IMAGEPART *pp = &pm->aPart[iPart];
    snprintf(szDevice, sizeof szDevice, "%s%lu", pm->aszDevice[pp->iDisk],
             (unsigned long)pp->ulNumber);
    int i = fWrite ? gfs.guestfs_mount(pm->g, szDevice, "/")
                   : gfs.guestfs_mount_ro(pm->g, szDevice, "/");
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

APIRET ImageLocalOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite, IMAGEFILE *pif,
                          PSZ pszReason, ULONG cbReason)
{
    MACHINE *pm = MachineOf(iMachine);
    char szWhy[256], szDrive[64], szPath[1024];
    ULONG iPart;
    APIRET rc;

    memset(pif, 0, sizeof *pif);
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
    char *pch = gfs.guestfs_read_file(pm->g, pif->szGuest, &cbRead);
    if (pch == NULL)
        return Say(pszReason, cbReason, ERROR_READ_FAULT, "%s", LastError(pm->g));
    pif->pchRead = pch;
    pif->cbRead = (ULONG)cbRead;
    pif->iMachine = iMachine;
    pif->iPart = iPart;
    pif->fWrite = fWrite;
    Phase(tStart, "%c:%s read (%lu bytes)", chLetter, pszPath, (unsigned long)cbRead);
    return NO_ERROR;
}

VOID ImageLocalCloseFile(IMAGEFILE *pif)
{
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

APIRET ImageLocalCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                            BOOL *pfReplaced, PSZ pszReason, ULONG cbReason)
{
    MACHINE *pm = MachineOf(pif->iMachine);
    char szTemp[1100], szBackup[1100];
    double tStart = Now();
    APIRET rc = NO_ERROR;
    bool fTemp = false;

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
        char *pchNow = gfs.guestfs_read_file(g, pif->szGuest, &cbNow);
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
    return NO_ERROR;

out:
    if (fTemp)
        gfs.guestfs_rm_f(g, szTemp);
    gfs.guestfs_sync(g);
    Unmount(pm);
    return rc;
}

APIRET ImageLocalListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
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
        if (pd->szFs[0] != '\0' && gfs.guestfs_mount_ro(pm->g, szDevice, "/") == 0) {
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

APIRET ImageLocalEndAll(PSZ pszReason, ULONG cbReason)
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
