/*
** The control-program calls the programs make, served on POSIX, and the
** few services of this layer that OS/2 has no call for.
**
** Names.  A name that begins with a letter and a colon is an OS/2 path.
** The environment variable OS2_DRIVES names a directory holding one entry
** per drive, named by the letter and a colon ("c:" or "C:"): a directory,
** or a symlink to one such as a mounted partition.  X:\DIR\NAME is that
** entry followed by DIR/NAME.  Each component is taken by its exact name
** when it exists, else by the one entry whose name differs from it only in
** ASCII case; several such entries and no exact one fail the open.  "." and
** ".." are not accepted as components.  Any other name is a host path:
** its directory, as it is named (relative to the working directory unless
** it begins with '/'), is taken as a drive's directory, and the file's name
** is walked beneath it as a component of a drive is, exactly.  With
** PLATFORM_OPEN_FOLLOW_LINKS every symlink of a host path is followed
** instead, wherever it leads, and the way is not checked.
**
** The way to a drive.  Before a drive is used, the way to its directory is
** walked as the kernel walks a path, following every symlink on it, and
** each directory a name is looked up in on the way must be owned by root,
** by the owner of the drive's directory or by the user the process runs
** as, and writable by nobody else unless it is sticky (as OpenSSH's
** StrictModes checks a home directory).
** A symlink followed from a sticky directory that others may write to
** counts as a directory of the link's owner.  A drive whose way fails is
** not opened: ERROR_ACCESS_DENIED, the reason and the directory concerned.
**
** Trust.  Everything beneath a drive's directory may belong to someone
** else.  The drive's directory is opened once per open, and every later
** step (each component, the file, its replacement, the rename) is made
** relative to the directories opened on the way, never by resolving a path
** again.  A symlink inside the drive is followed only while it stays
** beneath the drive's directory: an absolute target, or a ".." above the
** drive, fails the open.  One open follows at most 40 symlinks, keeps the
** path still to walk within PATH_MAX bytes, and lists each directory it
** searches ignoring case once (once for all the opens while
** PlatformShareWaits holds, while the directory stays unchanged).
**
** Shared places.  The kernel's rules are applied by the walk itself,
** whatever the system's fs.protected_* settings: in a sticky directory that
** others may write to, a symlink is followed only when it belongs to the
** directory's owner or to the user the process runs as, and with write
** access a file there that belongs to neither fails the open; a file with
** several names that the user could not write without privilege fails the
** open.  In a drive whose directory belongs to another user (not root), a
** file that belongs to any user but that one (the process's own included)
** and that the drive's owner could not write by its mode fails the open.
** All with ERROR_ACCESS_DENIED and the reason; none of this with
** PLATFORM_OPEN_FOLLOW_LINKS.
**
** Opening.  Only OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW: an
** existing file is opened, nothing is ever created.  Only a regular file
** opens; it is looked at before it is opened, so a FIFO or device is never
** opened at all.  The sharing mode is a lock held until DosClose, against
** other programs that lock the same way (flock): OPEN_SHARE_DENYREADWRITE
** takes it exclusively, OPEN_SHARE_DENYWRITE and OPEN_SHARE_DENYREAD
** shared, OPEN_SHARE_DENYNONE not at all.  A file system without locks
** (ENOLCK, EINVAL, EOPNOTSUPP, ENOSYS) is opened unlocked; the checks of the
** commit below still guard it.  An open never waits on another program's
** lease (the open is non-blocking; the lease counts as "in use").  With
** write access a file that another program holds open for writing (a
** write descriptor, a shared writable mapping: the kernel then grants no
** read lease) is in use too.  A lock still taken, or a file still in use,
** when PLATFORM_LOCK_WAIT_MS have passed since the open began (the waits
** of all the open's steps together, PlatformShareWaits) fails the open
** with ERROR_SHARING_VIOLATION and the reason.  A file another editor
** replaced while it was opened is found again until then.  With
** write access the open also fails, with ERROR_ACCESS_DENIED, for a file
** with no write permission bit at all (read-only, even for root), an
** immutable or append-only file, and a file with more than one name (a
** replacement would split them); and with ERROR_WRITE_PROTECT on a
** read-only file system.
**
** Writing.  Writes through a handle never touch the file until DosClose.
** They go to a new file in the file's directory, unnamed where the file
** system allows (O_TMPFILE); it starts as a copy of the file, or empty when
** the first change is DosSetFileSize to 0.  Before it is made, what a killed
** run left there is removed: an entry named as this file's new files are
** (".NAME.XXXXXX") that is a regular file of one name and that no living
** program holds locked (the new file and the old one stay locked while a
** replacement lives).  DosClose then gives the new
** file the old one's owner and group, mode (setuid and setgid included),
** extended attributes (ACLs among them) and inode flags, flushes it to disk
** and puts it in the old one's place by an atomic rename, so the name
** always leads to the old file or the new one, whole.  A symlink that led
** to the file stays and leads to the new one.  Just before the rename the
** name must still lead to the file that was opened, unchanged in size,
** modification and change time, and holding the bytes read through the
** handle (up to 4 MiB are compared, again at the last look after the
** rename); while the rename is made, nobody else may hold the old file
** open for writing, and nobody open it (a write lease, where the file
** system grants one).  Otherwise nothing is replaced and DosClose fails
** with ERROR_LOCK_VIOLATION: the file was changed, or is in use, by a
** writer that does not lock, and should be read again.  An attribute the
** file system cannot set (ENOSYS, EOPNOTSUPP, ENOTTY, or EPERM where the
** mount fixes it) counts as carried over when the new file already has it
** as the old one had.  Any other failure (a write, an attribute that
** cannot be carried over, the flush, the rename) removes the new file,
** leaves the old one as it was and fails DosClose, also when the writes
** failed before any new file could be made.
**
** What stays open, and only to a writer that takes no lock: a writer whose
** open found the old file before the rename and takes its write access
** only after the last look (a few instructions in the kernel; one that took
** it earlier, held before the lease, is seen: the last look asks for a read
** lease, which the kernel refuses while the file is open for writing); and a writer
** that renames its own file in place between the last look and the rename
** and reads the name again before the rename is undone: it then works on
** the edited text, and its next file lacks what its last one added.
** Without RENAME_EXCHANGE the last look is the one before a plain rename,
** and a change between the two is lost.  A run killed in the middle leaves
** at most one of the two files, whole, under a hidden name of the file's
** (".NAME.XXXXXX", ".BACKUP=INODE.XXXXXX" with a backup), which the next
** commit in that directory settles (see above).
**
** This, with PlatformSetBackup below, is the whole contract of the write
** path; platform/replace.cpp says how each step keeps it, README.md
** ("Writing files safely") what it costs.
**
** Failures.  Besides its code, a failed call leaves a short reason in
** words and the host path it concerns (PlatformLastFailure), both shown
** escaped as common/textrules.h shows untrusted bytes.
**
** Process-wide state, not thread-safe: the handle table, the last failure,
** and for a moment the dispositions of two signals: SIGXFSZ while a write
** grows the new file (a file-size limit fails the write instead of ending
** the process), SIGIO while a lease is held in DosClose (the signal that
** would report a broken lease); both are restored before the call returns.
** The umask is not touched.  Use from one thread.
*/
#ifndef PLATFORM_OS2_H
#define PLATFORM_OS2_H

#include <limits.h>

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DosError */
#define FERR_DISABLEHARDERR 0x0000
#define FERR_ENABLEHARDERR 0x0001

/* DosOpen: attribute */
#define FILE_NORMAL 0x0000

/* DosOpen: fsOpenFlags, what to do when the file exists / is new */
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010

/* DosOpen: fsOpenMode */
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
/* This layer's own, no OS/2 bit: a host path's symlinks are followed
   anywhere (see Names).  Unsafe on trees that other users can change. */
#define PLATFORM_OPEN_FOLLOW_LINKS 0x01000000

/* DosOpen: *pulAction */
#define FILE_EXISTED 0x0001
#define FILE_CREATED 0x0002
#define FILE_TRUNCATED 0x0003

/* DosSetFilePtr: ulMethod */
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

/* DosQueryFileInfo */
#define FIL_STANDARD 1

/* How long DosOpen waits, in all, for a lock or a file in use (see above). */
#define PLATFORM_LOCK_WAIT_MS 5000

typedef struct _FDATE {
    USHORT usDate; /* bits 0-4 day, 5-8 month, 9-15 years since 1980 */
} FDATE;

typedef struct _FTIME {
    USHORT usTime; /* bits 0-4 two-second units, 5-10 minutes, 11-15 hours */
} FTIME;

#pragma pack(push, 2)
typedef struct _FILESTATUS {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;      /* size in bytes */
    ULONG cbFileAlloc; /* size allocated on the disk */
    USHORT attrFile;
} FILESTATUS;
#pragma pack(pop)
typedef FILESTATUS *PFILESTATUS;
#ifdef __cplusplus
static_assert(sizeof(FILESTATUS) == 22, "FIL_STANDARD's record is 22 bytes");
#else
_Static_assert(sizeof(FILESTATUS) == 22, "FIL_STANDARD's record is 22 bytes");
#endif

typedef struct _EAOP2 EAOP2; /* extended attributes: not supported, pass NULL */
typedef EAOP2 *PEAOP2;

/* Value of an environment variable, in place; ERROR_ENVVAR_NOT_FOUND if unset. */
APIRET DosScanEnv(PCSZ pszName, PCSZ *ppszValue);

/* Hard-error pop-ups on or off; there are none here, so it only answers. */
APIRET DosError(ULONG ulError);

/* Opens an existing file (see above).  cbFile and ulAttribute are unused. */
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);

/* cbFile: the size as the handle sees it, writes included.  A file of 4 GiB
   or more does not fit and fails with ERROR_INVALID_PARAMETER. */
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);

/* Reads up to cbRead bytes at the handle's position, all of them unless
   the file ends first. */
APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);

/* Writes all cbWrite bytes at the handle's position, or fails; a failed
   write dooms the replacement. */
APIRET DosWrite(HFILE hf, const VOID *pBuffer, ULONG cbWrite, PULONG pcbActual);

/* Moves the handle's position; *pulNewPtr receives it. */
APIRET DosSetFilePtr(HFILE hf, LONG lOffset, ULONG ulMethod, PULONG pulNewPtr);

/* Makes the file, as the handle sees it, cbSize bytes long. */
APIRET DosSetFileSize(HFILE hf, ULONG cbSize);

/* Closes the handle; after writes, commits the replacement (see above). */
APIRET DosClose(HFILE hf);

/*
** Backup: at the commit of the handle's writes, the old file stays under
** its name followed by pszSuffix (no '/', the whole within NAME_MAX: else
** this call fails, and should come before any write), in the same
** directory (a symlink's target's), whole and with all its metadata: on a
** file system with RENAME_EXCHANGE it is the old file itself, given that
** name instead of being removed; elsewhere a second name made for it just
** before the rename, or where there are no hard links, a copy with its
** metadata and times.  The name is made relative to the pinned directory,
** never following a link, and never replaces: an entry already there is
** moved aside to a hidden name first and removed once the old file has the
** name, only when what was moved is a regular file of one name
** (PlatformBackupReplaced then says so); anything else there is put back
** and fails DosClose.  Any failure leaves the file and the earlier backup
** as they were.  NULL: no backup.  Nothing is made when DosClose commits
** nothing.
*/
APIRET PlatformSetBackup(HFILE hf, PCSZ pszSuffix);

/* Whether the last DosClose that committed replaced an earlier backup. */
BOOL PlatformBackupReplaced(VOID);

/*
** The old file's bytes this layer keeps for the commit's last look
** (Writing), shared so that the caller needs no copy of its own: from a
** handle with write access, those read through it from the file's start
** on, before any write, of a file of up to 4 MiB.  When they are the
** file's first cb bytes, all that was kept, *ppch receives the block; from
** then on it is the caller's, to free (free) once the handle is closed, and
** until DosClose it must stay unchanged: the commit still compares the file
** with it.  Else *ppch is NULL and nothing is shared.  A block is shared
** once; ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
*/
APIRET PlatformShareRead(HFILE hf, ULONG cb, const CHAR **ppch);

/*
** Whole files: the way a file's bytes are read and written.  A file is
** opened as its bytes, their size and its identity, and its new bytes are
** committed only while the old ones are still there; the methods are
** bound by the open (as a VFS binds its methods to a file), one table for
** a drive's file on the host (this layer's walk and replacement, as
** DosOpen and DosClose do them) and one for a file inside a disk image
** (image/imgfs.h).  The handle calls above serve host files only; a file
** inside an image is reached this way alone (DosOpen fails it with
** ERROR_NOT_SUPPORTED).
*/
typedef struct _PLATFORMFILE PLATFORMFILE;

typedef struct _PLATFORMFILEMETHODS {
    /*
    ** Makes cbHead bytes at pchHead followed by cbTail at pchTail the
    ** file's content, under the write path's contract (Writing; for an
    ** image, imgfs.h) and with the old file kept under its name and
    ** pszBackupSuffix when that is not NULL (PlatformSetBackup: a suffix
    ** it refuses fails the commit before anything is written);
    ** *pfBackupReplaced says whether an earlier backup was replaced.
    ** ERROR_LOCK_VIOLATION: the file is no longer what was read, nothing
    ** was written.  The file is no longer open for writing afterwards,
    ** whatever the outcome; pfnClose is still called.  A warning (a step
    ** after the commit that failed, the content in place) is reported as
    ** PlatformSetImageWarnings says, and the commit succeeds.
    */
    APIRET (*pfnCommit)
    (PLATFORMFILE *pf, const CHAR *pchHead, ULONG cbHead, const CHAR *pchTail, ULONG cbTail,
     PCSZ pszBackupSuffix, BOOL *pfBackupReplaced);
    /* Lets the file go (its lock, its image file), and frees pchBytes unless it was taken. */
    VOID (*pfnClose)(PLATFORMFILE *pf);
} PLATFORMFILEMETHODS;

struct _PLATFORMFILE {
    const PLATFORMFILEMETHODS *pMethods; /* bound by the open, NULL when nothing is open */
    /*
    ** The file's bytes as read: a heap block of cbBytes + 1 bytes (the last
    ** one a NUL), allocated by the open and the file's own, freed by
    ** pfnClose.  The caller may take it: it copies the pointer and sets
    ** pchBytes to NULL, and then frees the block itself (free) once the
    ** file is closed; until pfnCommit it must stay unchanged, as the commit
    ** compares the file with it.  NULL with cbBytes set: the file is larger
    ** than the open's cbMax and was not read.
    */
    PCHAR pchBytes;
    ULONG cbBytes;
    HFILE hf;              /* a host file: its handle while it is open (the file's identity:
                              PlatformLeadsToFile, PlatformQueryHostPath); 0 inside an image */
    CHAR szHost[PATH_MAX]; /* where the name led: its host path, or the image, the drive and
                              the path; its bytes as they are, cut to fit */
    PVOID pvBackend;       /* the backend's own */
};

/*
** Opens pszFileName (Names; with fsOpenMode's access, sharing and
** PLATFORM_OPEN_FOLLOW_LINKS as DosOpen takes them) and reads it whole
** into pf (above), a file of more than cbMax bytes not read.  The open
** waits as DosOpen does (PlatformShareWaits).  On failure nothing is held
** and the failure is recorded (PlatformLastFailure); a file that changes
** size while it is read fails with ERROR_READ_FAULT.
*/
APIRET PlatformOpenFile(PCSZ pszFileName, ULONG fsOpenMode, ULONG cbMax, PLATFORMFILE *pf);

/* Sets how long DosOpen waits in all (PLATFORM_LOCK_WAIT_MS at the start). */
VOID PlatformSetLockWait(ULONG msWait);

/*
** TRUE: the opens from now on share one wait, counted from this call,
** until FALSE; then each open has its own again.  A file read, edited and
** written again and again so waits no longer in all than one open would.
*/
VOID PlatformShareWaits(BOOL fShare);

/*
** Whether the time of the opens' wait is not used up yet: of the shared
** wait while PlatformShareWaits holds it, else of the last DosOpen's.  The
** time counts whatever it went to (waits, walks, listings, reads), so a
** caller that reads a file again only while it is TRUE spends no longer on
** it in all than the wait plus one more read.
*/
BOOL PlatformBudgetLeft(VOID);

/* How many times DosOpen slept since the process began, and how long in all (ms). */
VOID PlatformQueryWaits(PULONG pcWaits, PULONG pmsWaited);

/* The host path the handle's file was found at, its bytes as they are. */
APIRET PlatformQueryHostPath(HFILE hf, PSZ pszHost, ULONG cbHost);

/*
** Whether the host path pszHost leads to the file the handle has open, or
** to its backup with pszSuffix (NULL: none), there or not yet: the same
** entry, the same file through a link of either kind, or its name in the
** same directory.  A caller that writes pszHost beside its edit would
** replace one of them.  FALSE for a file inside a disk image.
*/
BOOL PlatformLeadsToFile(HFILE hf, PCSZ pszSuffix, PCSZ pszHost);

/*
** The last failure of this layer: *ppszReason says why in a few words
** ("Permission denied", "a symlink leads out of the drive"), *ppszHost is
** the host path concerned, as far as it was resolved ("" when none).  Both
** are shown escaped (EscapeBytes): only printable ASCII.  Both stay valid
** until the next call of this layer.
*/
VOID PlatformLastFailure(PCSZ *ppszHost, PCSZ *ppszReason);

/*
** One line to the system log: facility LOG_USER, level LOG_WARNING, shown
** escaped (EscapeBytes).  When the system log cannot be reached (no socket
** at /dev/log), the line goes to standard error instead, as "IDENT: LINE".
*/
VOID PlatformLog(PCSZ pszIdent, PCSZ pszLine);

/*
** Disk images.  A drive entry of OS2_DRIVES that leads to a regular file
** (through the way checked as for a drive's directory) is a virtual
** machine's disk image: the drive is its partition with that letter, as
** OS/2 assigns letters, and its files are reached through libguestfs
** (image/imgfs.h): read whole at PlatformOpenFile, written back by its
** commit beside the old file and renamed over it.  Failures name the image, the drive
** and the partition; a build without libguestfs fails them with
** ERROR_NOT_SUPPORTED, "built without disk image support".
*/
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50
#endif

/*
** Makes every OS/2 name from now on resolve inside these disks, in the
** order given (the disks of one machine), instead of OS2_DRIVES.  The
** image file is found as a host path is (its way checked) and opened now;
** pszFormat raw, qcow2, vdi, vmdk or vpc, or NULL to tell it from the
** header.
*/
APIRET PlatformAddImage(PCSZ pszImage, PCSZ pszFormat);

/*
** The seconds each machine of disk images is given for all its work (from
** its worker's or its appliance's start); 0 for the default,
** 120 (imgfs.h, ImageSetTimeLimit), at most PLATFORM_IMAGE_TIME_MAX_S.
*/
#define PLATFORM_IMAGE_TIME_S 120
#define PLATFORM_IMAGE_TIME_MAX_S 86400
VOID PlatformSetImageTimeLimit(ULONG cSeconds);

/* Progress on a terminal while an appliance starts, and -v's phases (imgfs.h). */
VOID PlatformSetImageReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose);

/*
** Where the warnings of disk images go (a step after a commit that failed,
** the new content in place: FAT attributes not carried over): to the
** system log through PlatformLog when fToLog, else to standard error as
** "IDENT: warning: LINE" (the default), IDENT as PlatformSetImageReporting
** was told.
*/
VOID PlatformSetImageWarnings(BOOL fToLog);

/*
** Shuts every appliance down; NO_ERROR once each did so cleanly (what was
** written is then in the image files).  Call before reporting success.
*/
APIRET PlatformEndImages(VOID);

/* A partition of the disks given (PlatformAddImage), for csys drives. */
typedef struct _PLATFORMDRIVE {
    CHAR chLetter; /* 0: none */
    BOOL fFromDlat;
    ULONG ulDisk;      /* from 1 */
    ULONG ulPartition; /* as Linux numbers them */
    UCHAR bType;
    BOOL fLogical;
    unsigned long long cbSize;
    CHAR szVolume[24]; /* from the DLAT */
    CHAR szFs[24];     /* the file system found, "" when none */
    CHAR szLabel[64];
    BOOL fConfigSys; /* its root holds CONFIG.SYS */
} PLATFORMDRIVE;

APIRET PlatformListImageDrives(PLATFORMDRIVE *aDrive, ULONG cMax, PULONG pcDrives);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_OS2_H */
