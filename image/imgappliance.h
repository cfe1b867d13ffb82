/*
** The image backend's appliance, driven in this process: libguestfs
** loaded at the first use, one appliance per machine, files read whole and
** written back beside the old one, then renamed over it (imgfs.h says
** what each call does).  A worker (imgworker.h) serves its requests with
** these same calls, in its own process.
*/
#ifndef IMAGE_IMGAPPLIANCE_H
#define IMAGE_IMGAPPLIANCE_H

#include "imgbackend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The appliance's side of the table (imgbackend.h). */
extern const IMAGEBACKEND ImageApplianceTable;

APIRET ImageApplianceMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
                             PSZ pszReason, ULONG cbReason);
APIRET ImageApplianceOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite,
                              IMAGEFILE *pif, PSZ pszReason, ULONG cbReason);
APIRET ImageApplianceCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                                BOOL *pfReplaced, PSZ pszReason, ULONG cbReason);
VOID ImageApplianceCloseFile(IMAGEFILE *pif);
APIRET ImageApplianceListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
                                PSZ pszReason, ULONG cbReason);
APIRET ImageApplianceEndAll(PSZ pszReason, ULONG cbReason);
/*
** The time a machine served in this process is given, from its appliance's
** start (ImageSetTimeLimit's, told the worker too): its qemu is ended then.
*/
VOID ImageApplianceSetTimeLimit(ULONG cSeconds);
VOID ImageApplianceSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_IMGAPPLIANCE_H */
