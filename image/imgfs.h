/*
** Files inside virtual machine disk images, reached through libguestfs:
** the platform's second way to a drive's files, beside the POSIX one.
**
** A machine is the disks of one virtual machine, in order (the image
** files, open for reading by the caller, who keeps them open).  Its
** appliance starts on the first use and serves every later one; several
** machines may be open at once.  The drives are the partitions with the
** letters OS/2 assigns (letters.h).  A file is read whole at the open and
** written back whole by ImageCommitFile: beside the old one under a
** temporary name, its mode and owner carried as the file system keeps
** them, the old bytes compared again, then renamed over it, synced and
** unmounted, so a failure at any step (the appliance's death included)
** leaves the old file.  On FAT, where the vfat driver gives the new file
** attributes and a creation time of its own, the old file's short
** directory entry is read at the open (fatentry.h) and, once the volume is
** unmounted, its hidden and system bits, creation time and OS/2 EA handle
** are written into the new entry (archive set) and synced; a
** failure then (the new content is in place) is a warning, not an error
** (ImageCommitFile).  Those bytes are first written into the replacement's
** own entry, before the rename, which keeps them but the EA handle; the
** entry freed by the rename keeps that for the next open for writing to
** put back where a run ended before the carry-over (fatentry.h, the
** stash).  Until the commit the volume is mounted read-only through a
** read-only loop device, so that nothing the kernel does changes a byte.
** libguestfs is loaded at the first use (libguestfs.so.0); without it, or
** in a build without it, every call says so ("built without disk image
** support").
**
** Safety: qemu is never left to probe a format (imgformat.h: told by our
** own look, or given), an image that names another file is refused, and
** the appliance is given the very file that was opened (/proc/PID/fd/N);
** as libguestfs hands qemu the name that path leads to, the file qemu
** then holds open is checked to be that one.  An image another program holds
** open for writing is not opened for writing (a read lease, and qemu's
** own image locks).  Run as root, a machine whose disks belong to another
** user is served by a worker process with that user's rights
** (imgworker.h), every other in this process (imgappliance.h); imgfs.cpp
** chooses, behind one table of methods (imgbackend.h).  Not thread-safe,
** as the platform.
*/
#ifndef IMAGE_IMGFS_H
#define IMAGE_IMGFS_H

#include <limits.h>
#include <stdint.h>

#include "fatentry.h"
#include "imgformat.h"
#include "letters.h"
#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50
#endif

#define IMAGE_MAX_DISKS 8
#define IMAGE_CCH_REASON 512
#define IMAGE_MAX_FILE (4ul * 1024 * 1024)

typedef struct _IMAGEDISK {
    int fd;                          /* the image file, open for reading */
    CHAR szHost[PATH_MAX];           /* its host path, for messages */
    CHAR szFormat[IMAGE_CCH_FORMAT]; /* as given, "" to tell it from the header */
} IMAGEDISK;

struct _IMAGEBACKEND;

/* A file read from a drive of a machine. */
typedef struct _IMAGEFILE {
    const struct _IMAGEBACKEND *pBackend; /* the side that opened it (imgbackend.h) */
    ULONG iMachine;                       /* its machine, as that side numbers it */
    ULONG iPart;
    CHAR szGuest[1024];                /* its path in the mounted file system */
    CHAR szHost[PATH_MAX + 64 + 1100]; /* the image, the drive and the path, for messages */
    BOOL fWrite;
    PCHAR pchRead; /* its bytes as read (malloc), freed by ImageCloseFile */
    ULONG cbRead;
    BOOL fReadTaken; /* pchRead is the caller's from ImageCloseFile on: not freed there */
    ULONG ulMode;    /* as the file system keeps them */
    LONG lUid, lGid;
    int64_t llAtime, llAtimeNs;
    /* FAT: the old file's short entry (rcFat NO_ERROR), not FAT (ERROR_NOT_SUPPORTED), or
       why it was not found (szFatWhy) */
    APIRET rcFat;
    IMAGEFATENTRY feOld;
    CHAR szFatWhy[200];
} IMAGEFILE;

/* What csys drives shows of a partition. */
typedef struct _IMAGEDRIVE {
    IMAGEPART part;
    CHAR szFs[24];    /* the file system the appliance sees, "" when none */
    CHAR szLabel[64]; /* its label, "" when none */
    BOOL fConfigSys;  /* its root holds CONFIG.SYS (a regular file, any case) */
} IMAGEDRIVE;

/*
** Called, when set, at each step of a commit in this process:
** "image:written" (the replacement written, nothing renamed),
** "image:stashed" (FAT: the stash in the replacement's entry),
** "image:renamed" (renamed, synced, unmounted) and "image:carried" (FAT:
** the attributes carried over, the stash not yet wiped).  For tests, which
** end the process there.  NULL, the default.
*/
typedef void (*PFNIMAGESTEP)(PCSZ pszStep);
extern PFNIMAGESTEP pfnImageStep;

/* Whether this build can reach images at all (it was built with libguestfs). */
BOOL ImageBuiltIn(VOID);

/*
** Progress while the appliance starts: on standard error when it is a
** terminal, "IDENT: ..." (fProgress); with fVerbose each phase named with
** its time, on standard error in any case.
*/
VOID ImageSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose);

/*
** The time a machine is given for all its work: the appliance's start,
** every read, the commit and the shutdown.  Served by a worker
** (imgworker.h), from the worker's start: a worker that has not answered
** by then (its owner stopped it, or its qemu) is ended with its process
** group, qemu among them.  Served in this process, from its appliance's
** start: a thread ends its qemu then.  What was asked fails with the
** reason, and the machine is no longer used.  0: the default,
** IMAGE_TIME_LIMIT_S.
*/
#define IMAGE_TIME_LIMIT_S 120 /* as PLATFORM_IMAGE_TIME_S */
#define IMAGE_TIME_LIMIT_MAX_S 86400
VOID ImageSetTimeLimit(ULONG cSeconds);

/* The machine of these disks, its appliance started (for writing when fWrite). */
APIRET ImageMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
                    PSZ pszReason, ULONG cbReason);

/*
** Opens pszPath ("\DIR\NAME", OS/2 components, case ignored as OS/2 does)
** on the drive chLetter of the machine and reads it whole into pif.
*/
APIRET ImageOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite, IMAGEFILE *pif,
                     PSZ pszReason, ULONG cbReason);

/*
** Makes pchNew, cbNew bytes, the file's content (see above); with
** pszBackup the old file stays under its name and that suffix
** (*pfReplaced: an earlier one was replaced).  ERROR_LOCK_VIOLATION: the
** file's bytes are no longer those read.  A step after the content was
** committed that failed (the FAT attributes not carried over) is a
** warning, recorded apart from the failures (platform/base/failure.h,
** PlatWarn), for the caller to report; the commit returns NO_ERROR, and
** pszReason "".
*/
APIRET ImageCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                       BOOL *pfReplaced, PSZ pszReason, ULONG cbReason);

/* Forgets the file (its bytes freed); unmounts its drive. */
VOID ImageCloseFile(IMAGEFILE *pif);

/* The partitions of the machine's disks, with what csys drives shows. */
APIRET ImageListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
                       PSZ pszReason, ULONG cbReason);

/*
** Unmounts, shuts down and closes every appliance: NO_ERROR when each shut
** down cleanly (qemu then has written everything to the image files).
*/
APIRET ImageEndAll(PSZ pszReason, ULONG cbReason);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_IMGFS_H */
