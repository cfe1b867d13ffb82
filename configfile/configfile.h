/*
** CONFIG.SYS read and written whole, for the service exit and the csys
** command.
**
** A file is opened once and locked against our other editors; it is read
** into one heap block with room for the engine's edits, and written back
** through the same handle when its text changed: the platform then puts a
** new file in its place atomically, keeping its metadata, and only while
** the file is still the one that was read (platform/os2.h).  Between the
** read and the write, the file stays open.
*/
#ifndef CONFIGFILE_CONFIGFILE_H
#define CONFIGFILE_CONFIGFILE_H

#include <limits.h>

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_HEADROOM 4096                /* room after the text for one update */
#define CONFIG_MAX_FILE (4ul * 1024 * 1024) /* a larger file is refused unread */
#define CONFIG_TRIES 3                      /* reads of a file that keeps changing */

/* ReadFileToBuffer: what the read is for */
#define CONFIG_FOR_WRITE 0x0001    /* it will be written: lock out other editors */
#define CONFIG_REPAIR 0x0002       /* the service exit's read-time repairs */
#define CONFIG_FOLLOW_LINKS 0x0004 /* a host path's symlinks followed anywhere (os2.h) */

#define CONFIG_CCH_REASON 256

typedef struct _CONFIGFILE {
    HFILE hf;                         /* open from the read to the write, 0 when closed */
    PSZ pszText;                      /* the text to edit: NUL-terminated, with room after it */
    ULONG cbRoom;                     /* size of the block at pszText */
    PCHAR pchFile;                    /* the file's bytes as they were read */
    ULONG cbFile;                     /* how many */
    CHAR szHost[PATH_MAX];            /* the host path the name led to, shown escaped */
    CHAR szReason[CONFIG_CCH_REASON]; /* why the last call failed, in words, shown escaped */
} CONFIGFILE;

/*
** Opens the file pszFileName (an OS/2 path or a host path) and reads it
** whole into pcf->pszText, followed by a NUL and CONFIG_HEADROOM bytes.
** With CONFIG_REPAIR the text is readied for the engine (RepairText).
** Refused, with ERROR_READ_FAULT, are a file larger than CONFIG_MAX_FILE
** (before anything is allocated), one holding a NUL byte (its text would
** end there) and one that changes size while it is read; the platform's own
** codes come back as they are (ERROR_OPEN_FAILED when there is no such
** file).  On failure nothing is held, and szReason and szHost say why and
** where; both hold only printable ASCII, every other byte shown escaped
** (common/textrules.h), so they can be printed or logged as they are.  With
** CONFIG_FOR_WRITE the file stays open and locked until WriteBufferToFile
** or ReleaseBuffer.  A host path's symlinks are followed only while they
** stay in the file's directory, unless CONFIG_FOLLOW_LINKS is given.
*/
APIRET ReadFileToBuffer(PCSZ pszFileName, ULONG flRead, CONFIGFILE *pcf);

/* Makes room for cbMore bytes after the text's NUL; pszText may move. */
APIRET ReserveBuffer(CONFIGFILE *pcf, ULONG cbMore);

/* Whether the text differs from the file's bytes. */
BOOL BufferChanged(const CONFIGFILE *pcf);

/*
** Makes the text the file's new content, when it differs from it, and
** closes the file.  ERROR_LOCK_VIOLATION: another program changed the file
** since it was read, nothing was written, and it should be read again.
** Any other failure leaves the file as it was; szReason says why.
*/
APIRET WriteBufferToFile(CONFIGFILE *pcf);

/* Closes the file if it is still open and frees the buffers. */
VOID ReleaseBuffer(CONFIGFILE *pcf);

/*
** Read-time repairs of a text of cb bytes at pch, with room for 4 more:
** a NUL after it, the marker 0x1A when it holds none, and a CR LF before
** the first marker when the text before it has no line end at all, or ends
** in an LF with no CR anywhere, or in a CR with no LF anywhere.  Returns the
** length of the text, which leaves out the CR LF: cb, plus 1 when the
** marker was added.
*/
ULONG RepairText(PCHAR pch, ULONG cb);

#ifdef __cplusplus
}
#endif

#endif /* CONFIGFILE_CONFIGFILE_H */
