/*
** The table of methods each side of the image backend serves (imgfs.h):
** the appliance driven in this process (imgappliance.h) and the workers
** that drive it with the rights of the images' owner (imgworker.h).  The
** calls of imgfs.h choose a side per machine (imgfs.cpp) and go through
** its table; each side numbers its machines itself, from 0, and a file
** (IMAGEFILE) keeps the side that opened it.
*/
#ifndef IMAGE_IMGBACKEND_H
#define IMAGE_IMGBACKEND_H

#include "imgfs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each method as the call of imgfs.h of that name, on the side's own machine numbers. */
typedef struct _IMAGEBACKEND {
    PCSZ pszName; /* "appliance", "worker": for messages of the tests */
    APIRET (*pfnMachine)
    (const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine, PSZ pszReason,
     ULONG cbReason);
    APIRET (*pfnOpenFile)
    (ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite, IMAGEFILE *pif, PSZ pszReason,
     ULONG cbReason);
    APIRET (*pfnCommitFile)
    (IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup, BOOL *pfReplaced,
     PSZ pszReason, ULONG cbReason);
    VOID (*pfnCloseFile)(IMAGEFILE *pif);
    APIRET (*pfnListDrives)
    (ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives, PSZ pszReason,
     ULONG cbReason);
    APIRET (*pfnEndAll)(PSZ pszReason, ULONG cbReason);
    /* ImageSetTimeLimit's seconds, as given */
    VOID (*pfnSetTimeLimit)(ULONG cSeconds);
    /* ImageSetReporting's; fProgress as it is meant (standard error was found a terminal) */
    VOID (*pfnSetReporting)(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose);
} IMAGEBACKEND;

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_IMGBACKEND_H */
