/*
** The service exit: for every entry of MRVSYSLEVELS that names
** SYSLEVEL.OS2, the CONFIG.SYS in the root of the entry's drive is made to
** set QORNLS to DISABLE and written back.  Each drive left as it was is
** reported to the system log (on standard error where none can be reached),
** one line: the drive, the host path and why.
*/
#ifndef SVCEXIT_SVCEXIT_H
#define SVCEXIT_SVCEXIT_H

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
** Edits X:\CONFIG.SYS for the drive pszDrive, exactly a letter and a colon
** ("C:").  The file is written only when its text changes, and read again
** when another program changed it meanwhile (CONFIG_TRIES reads at most).
** Returns NO_ERROR; ERROR_READ_FAULT when the file could not be read, or
** pszDrive is no drive, and nothing was written; ERROR_WRITE_FAULT when it
** could not be written and stays as it was.
*/
APIRET Update_CONFIG_SYS(PCSZ pszDrive);

#ifdef __cplusplus
}
#endif

#endif /* SVCEXIT_SVCEXIT_H */
