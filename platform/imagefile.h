/*
** The platform's side of disk images (imagefile.cpp), for the opens of
** doscalls.cpp.  Internal to the layer.
*/
#ifndef PLATFORM_IMAGEFILE_H
#define PLATFORM_IMAGEFILE_H

#include "os2.h"
#include "posix.h"

/* Whether pszName is resolved inside the disks given (PlatformAddImage): an OS/2 name then. */
bool PlatImageNamed(PCSZ pszName);

/*
** Opens pszName inside a disk image as a whole file into pf
** (PlatformOpenFile): in the disks given when pr is NULL, else in the
** image a drive entry led to, pr as PlatResolveName found it (pr->fImage;
** its descriptor is closed here).  On failure the failure is recorded.
*/
APIRET PlatOpenImageFile(PLATFORMFILE *pf, PCSZ pszName, bool fWrite, ULONG cbMax, RESOLVED *pr);

#endif /* PLATFORM_IMAGEFILE_H */
