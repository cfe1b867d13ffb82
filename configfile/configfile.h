/*
** CONFIG.SYS read and written whole, for the service exit and the csys
** command.
**
** A file is opened once and locked against our other editors; it is read
** into one heap block with room for the engine's edits, and written back
** through the same handle when its text changed, under the write path's
** contract (platform/os2.h, Writing).  Between the read and the write, the
** file stays open.
*/
#ifndef CONFIGFILE_CONFIGFILE_H
#define CONFIGFILE_CONFIGFILE_H

#include <limits.h>

#include "os2.h"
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
    PLATFORMFILE file;                /* open from the read to the write (os2.h, whole files) */
    HFILE hf;                         /* file.hf: a host file's handle while it is open, else 0 */
    PSZ pszText;                      /* the text to edit: NUL-terminated, with room after it */
    ULONG cbRoom;                     /* size of the block at pszText */
    PCHAR pchFile;                    /* the file's bytes as they were read: the block the
                                         platform read them into, taken from it (file.pchBytes),
                                         this structure's to free; while the file is open for
                                         writing, unchanged: its commit checks them */
    ULONG cbFile;                     /* how many */
    ULONG cbTail;                     /* of them, the last ones: those after the first 0x1A */
    PCSZ pszBackupSuffix;             /* set before the write: keep the old file (below) */
    BOOL fBackupReplaced;             /* the write replaced an earlier backup */
    CHAR szHost[PATH_MAX];            /* the host path the name led to, shown escaped */
    CHAR szReason[CONFIG_CCH_REASON]; /* why the last call failed, in words, shown escaped */
} CONFIGFILE;

/*
** Opens the file pszFileName (an OS/2 path or a host path) and reads it
** whole.  pcf->pszText receives its text, which ends at the first 0x1A
** (the marker included), followed by a NUL and CONFIG_HEADROOM bytes; the
** bytes after that marker, whatever they hold, do not belong to the text
** and are written back after it as they are (cbTail).  With CONFIG_REPAIR
** the text is readied for the engine (RepairText).  Refused, with
** ERROR_READ_FAULT, are a file larger than CONFIG_MAX_FILE (before anything
** is allocated), one holding a NUL byte in its text (the text would end
** there) and one that changes size while it is read; the platform's own
** codes come back as they are (ERROR_OPEN_FAILED when there is no such
** file).  On failure nothing is held, and szReason and szHost say why and
** where; both hold only printable ASCII, every other byte shown escaped
** (common/textrules.h), so they can be printed or logged as they are.  With
** CONFIG_FOR_WRITE the file stays open and locked until WriteBufferToFile
** or ReleaseBuffer.  A host path's symlinks are followed only while they
** stay in the file's directory, unless CONFIG_FOLLOW_LINKS is given.
*/
APIRET ReadFileToBuffer(PCSZ pszFileName, ULONG flRead, CONFIGFILE *pcf);

/*
** Takes the cb bytes at pszBlock, read from elsewhere (standard input),
** as ReadFileToBuffer takes a file's bytes, with the same refusals (more
** than CONFIG_MAX_FILE, a NUL in the text): the text up to its first 0x1A,
** the bytes after it kept aside, room for one update.  pszBlock is a heap
** block of cbRoom bytes, more than cb, that pcf owns from then on (freed
** on failure); pszName is what szHost shows.  No file is open afterwards.
*/
APIRET TakeBytesToBuffer(PSZ pszBlock, ULONG cb, ULONG cbRoom, PCSZ pszName, CONFIGFILE *pcf);

/* Makes room for cbMore bytes after the text's NUL; pszText may move. */
APIRET ReserveBuffer(CONFIGFILE *pcf, ULONG cbMore);

/* Whether the text, with the bytes after it, differs from the file's bytes. */
BOOL BufferChanged(const CONFIGFILE *pcf);

/*
** The file's content as the writer would make it, the text and the bytes
** after it (cbTail), into a new heap block *ppch of *pcb bytes, which the
** caller frees: for a diff, or to write it elsewhere.
*/
APIRET BufferContent(const CONFIGFILE *pcf, PCHAR *ppch, PULONG pcb);

/*
** Makes the text and the bytes after it (cbTail) the file's new content,
** when they differ from it, and closes the file.  With pszBackupSuffix set
** (say ".bak"), the old file then stays, whole and with its metadata, under
** its name followed by the suffix, in the same directory; an earlier file
** of that name is replaced only when it is a regular file of one name, and
** fBackupReplaced says so; anything else there fails the write.
** ERROR_LOCK_VIOLATION: another program changed the file since it was read,
** nothing was written, and it should be read again.  Any other failure
** leaves the file as it was; szReason says why.
*/
APIRET WriteBufferToFile(CONFIGFILE *pcf);

/* Closes the file if it is still open and frees the buffers. */
VOID ReleaseBuffer(CONFIGFILE *pcf);

/*
** Read-time repairs of a text of cb bytes at pch, with room for 4 more:
** a NUL after it, the marker 0x1A when it holds none, and a CR LF before
** the first marker when the text before it has no line end at all, or ends
** in an LF with no CR anywhere, or in a CR with no LF anywhere.
*/
VOID RepairText(PCHAR pch, ULONG cb);

/*
** The edit EditConfigFile makes: changes pcf->pszText in place
** (ReserveBuffer makes room) and returns NO_ERROR, or refuses with a code
** of its own, which EditConfigFile returns (pcf->szReason may say why).
*/
typedef APIRET (*PFNCONFIGEDIT)(CONFIGFILE *pcf, PVOID pvEdit);

/* EditConfigFile: flEdit */
#define CONFIG_EDIT_NO_WRITE 0x0001 /* read and edit, write nothing: a dry run, a check */

/* EditConfigFile: where it stopped (usFailed) */
#define CONFIG_FAILED_NONE 0
#define CONFIG_FAILED_READ 1  /* nothing held; szReason, szHost say why and where */
#define CONFIG_FAILED_EDIT 2  /* the edit refused; the file was not written */
#define CONFIG_FAILED_WRITE 3 /* the file stays as it was; szReason says why */

typedef struct _CONFIGEDIT {
    ULONG flRead;         /* ReadFileToBuffer's flags; CONFIG_FOR_WRITE is added to write */
    ULONG flEdit;         /* CONFIG_EDIT_NO_WRITE */
    PCSZ pszBackupSuffix; /* not NULL: the old file stays under its name and this (see
                             CONFIGFILE) */
    PFNCONFIGEDIT pfnEdit;
    PVOID pvEdit; /* passed to pfnEdit */
    /* the result */
    BOOL fChanged;   /* the edit changed the file's bytes (written unless NO_WRITE) */
    USHORT usFailed; /* CONFIG_FAILED_... */
    ULONG cReads;    /* how often the file was read and edited */
} CONFIGEDIT;

/*
** Reads the file, makes the edit and writes the text back when it changed;
** when another program changed the file meanwhile, reads and edits it
** again, CONFIG_TRIES reads at most and only while the file's time lasts:
** everything the reads do (waits for a lock or a file in use, walks,
** listings, retries) shares one budget (PLATFORM_LOCK_WAIT_MS, 5 s), so
** whatever another program does, one file takes no longer than that plus
** one read and write.  Returns NO_ERROR, or the code
** of the step that failed (pce->usFailed says which).  Afterwards pcf holds
** the last read, the file's old bytes (pchFile, cbFile) and the edited text
** (BufferContent), for a diff, and fBackupReplaced, except after a failed
** read; call ReleaseBuffer in every case.
*/
APIRET EditConfigFile(PCSZ pszFileName, CONFIGEDIT *pce, CONFIGFILE *pcf);

#ifdef __cplusplus
}
#endif

#endif /* CONFIGFILE_CONFIGFILE_H */
