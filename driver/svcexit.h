/*
** The service exit: for every entry of MRVSYSLEVELS that names
** SYSLEVEL.OS2, the CONFIG.SYS in the root of the entry's drive is made to
** set QORNLS to DISABLE and written back.
*/
#ifndef DRIVER_SVCEXIT_H
#define DRIVER_SVCEXIT_H

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CSYS_HEADROOM 4096 /* bytes after the file's size for the engine */

/*
** Edits X:\CONFIG.SYS for the drive LANDrive ("X:").  Returns NO_ERROR,
** ERROR_READ_FAULT when the file could not be read (nothing is written)
** or ERROR_WRITE_FAULT when it could not be written (it stays as it was).
*/
APIRET Update_CONFIG_SYS(PCSZ LANDrive);

/*
** Reads the file into a new heap block (free() it) of its size plus
** CSYS_HEADROOM bytes, repaired for the engine: it ends with the marker
** 0x1A and a NUL.  *filsiz receives the file's size, plus 1 when the marker
** was added.  A file holding a NUL byte, or that cannot be read in full,
** is refused with ERROR_READ_FAULT; a missing file gives
** ERROR_FILE_NOT_FOUND.  On failure *pszBuffer is NULL.
*/
APIRET ReadFileToBuffer(PCSZ pszFileName, PSZ *pszBuffer, PULONG filsiz);

/*
** Replaces the file by the NUL-terminated text *pszBuffer.  On failure the
** old file is left as it was.
*/
APIRET WriteBufferToFile(PCSZ pszFileName, PSZ *pszBuffer);

/*
** Read-time repairs of a text of cb bytes at pch, with room for 4 more:
** a NUL after it, the marker 0x1A when it holds none, and a CR LF before
** the first marker when the text before it has no line end at all, or ends
** in an LF with no CR anywhere, or in a CR with no LF anywhere.  Returns cb,
** plus 1 when the marker was added.
*/
ULONG RepairText(PCHAR pch, ULONG cb);

#ifdef __cplusplus
}
#endif

#endif /* DRIVER_SVCEXIT_H */
