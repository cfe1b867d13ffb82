/*
** The scan of the syslevel list: every ':' starts an entry that runs from
** the byte before it (the drive letter) up to the next ','.  An entry is
** selected when, cut at its last '(', it contains "SYSLEVEL.OS2" ignoring
** ASCII case.  Entries of any length are judged in full, and the scan is
** linear in the list's length however its colons and commas fall.
*/
#ifndef SVCEXIT_SYSLEVEL_H
#define SVCEXIT_SYSLEVEL_H

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SYSLEVELSCAN {
    PCSZ pszList;  /* the list, never written */
    PCSZ pszColon; /* the colon of the last entry looked at, NULL at first */
    /* what is known of the comma-separated segment of the last entry */
    PCSZ pchSegEnd;      /* its ',' or the list's NUL */
    PCSZ pchParen;       /* its last '(', or NULL */
    PCSZ pchMatch;       /* start of its last "SYSLEVEL.OS2", or NULL */
    PCSZ pchMatchBefore; /* ... of its last one that ends before pchParen */
} SYSLEVELSCAN;

VOID StartSyslevelScan(SYSLEVELSCAN *pScan, PCSZ pszList);

/*
** The drive letter, upper-cased, of the next selected entry, or '\0' when
** the list is done.  A colon that is the list's first byte has no drive
** letter and starts no entry.
*/
CHAR NextSyslevelDrive(SYSLEVELSCAN *pScan);

#ifdef __cplusplus
}
#endif

#endif /* SVCEXIT_SYSLEVEL_H */
