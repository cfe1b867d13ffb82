/*
** The control-program calls the service exit makes, served on POSIX.
**
** Drives.  OS/2 drive letters map to directories: the environment variable
** OS2_DRIVES names a directory holding one entry per drive, named by the
** letter and a colon ("c:" or "C:"), a directory or a symlink to one.  A
** path X:\DIR\NAME is that entry followed by DIR/NAME.  Each component is
** taken by its exact name when it exists, else by the one entry whose name
** differs from it only in ASCII case; several such entries and no exact one
** fail the open.  A drive byte that is not a letter, an unset OS2_DRIVES or
** a missing drive entry fail the open as a missing drive does.
**
** Replacing.  An open that may replace the file (OPEN_ACTION_REPLACE_IF_EXISTS
** or OPEN_ACTION_CREATE_IF_NEW) writes to a new file beside the target;
** DosClose flushes it to disk and renames it over the target.  The old file
** stays byte for byte until then, and after any failed write, flush or
** rename the new file is removed and the old one stays.  The replacement
** keeps the old file's permission bits, and its owner when running as root;
** a symlink is replaced at its target and the link stays.
**
** Files.  Only regular files open; a file with no write permission bit at
** all counts as read-only, and opening it for write access fails even for
** root.  Sharing modes are accepted and not enforced.
*/
#ifndef PLATFORM_OS2_H
#define PLATFORM_OS2_H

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

/* DosOpen: *pulAction */
#define FILE_EXISTED 0x0001
#define FILE_CREATED 0x0002
#define FILE_TRUNCATED 0x0003

/* DosQueryFileInfo */
#define FIL_STANDARD 1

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

typedef struct _EAOP2 EAOP2; /* extended attributes: not supported, pass NULL */
typedef EAOP2 *PEAOP2;

/* Value of an environment variable, in place; ERROR_ENVVAR_NOT_FOUND if unset. */
APIRET DosScanEnv(PCSZ pszName, PCSZ *ppszValue);

/* Hard-error pop-ups on or off; there are none here, so it only answers. */
APIRET DosError(ULONG ulError);

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);

/* Reads up to cbRead bytes, all of them unless the file ends first. */
APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);

/* Writes all cbWrite bytes, or fails; a failed write dooms a replacement. */
APIRET DosWrite(HFILE hf, const VOID *pBuffer, ULONG cbWrite, PULONG pcbActual);

/* Closes the handle; for a replacement, commits it (see above) or fails. */
APIRET DosClose(HFILE hf);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_OS2_H */
