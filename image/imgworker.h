/*
** The image backend's two sides (imgfs.h): the appliance driven in this
** process (imgfs.cpp, the ImageLocal calls), and a worker process that
** drives it with the rights of the images' owner (imgworker.cpp).
**
** When the process runs as root and a disk of a machine belongs to another
** user, every call for that machine goes to a worker forked for it, which
** has dropped to that user (the owner's groups, uid and gid, no way back to
** root, no new privileges): qemu, which parses the image, and the whole
** appliance then run with the owner's rights, never root's.  The worker is
** spoken to over a socket pair in fixed messages, every length bounded,
** its answers checked as untrusted input; its standard error (the progress
** line, -v's phases) is relayed with every byte that is no printable text
** shown escaped.  Disks of one machine owned by different users other than
** root are refused.  Root's own images, and every image when the process
** does not run as root, stay in this process.
*/
#ifndef IMAGE_IMGWORKER_H
#define IMAGE_IMGWORKER_H

#include "imgfs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calls of imgfs.h, served in this process. */
APIRET ImageLocalMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
                         PSZ pszReason, ULONG cbReason);
APIRET ImageLocalOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite, IMAGEFILE *pif,
                          PSZ pszReason, ULONG cbReason);
APIRET ImageLocalCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                            BOOL *pfReplaced, PSZ pszReason, ULONG cbReason);
VOID ImageLocalCloseFile(IMAGEFILE *pif);
APIRET ImageLocalListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
                            PSZ pszReason, ULONG cbReason);
APIRET ImageLocalEndAll(PSZ pszReason, ULONG cbReason);
/*
** The time a machine served in this process is given, from its appliance's
** start (ImageSetTimeLimit's, told the worker too): its qemu is ended then.
*/
VOID ImageLocalSetTimeLimit(ULONG cSeconds);
/* The reporting of imgfs.h; fProgress as it is meant (standard error was found a terminal). */
VOID ImageLocalSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_IMGWORKER_H */
