/*
** The format of a disk image file, told by our own look at its header,
** and the refusal of an image that would make qemu open another file.
** Part of the image backend (image/): POSIX, no libguestfs.
*/
#ifndef IMAGE_IMGFORMAT_H
#define IMAGE_IMGFORMAT_H

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGE_CCH_FORMAT 8

/*
** Checks the image file open at fd.  pszGiven: the format the user named
** (raw, qcow2, vdi, vmdk, vpc) or NULL to tell it from the header, as qemu
** is never left to probe.  szFormat receives the format to give qemu.  A
** qcow2 image naming a backing file or an external data file, a VMDK whose
** descriptor names a parent or an extent in another file (or a descriptor
** file of its own), a VDI undo or differencing image and a differencing
** VHD are refused with ERROR_ACCESS_DENIED and the reason, whatever was
** given, unless the given format is raw (raw opens nothing else).
** A header whose own fields qemu would refuse (a qcow2 cluster size out of
** its range, a VDI of another version or block size, a VHD footer whose
** checksum does not match, and the like: imgformat.cpp) is refused with
** ERROR_INVALID_DATA and "the FORMAT header is damaged: " and the field,
** before any appliance starts.
*/
APIRET ImageCheckFormat(int fd, PCSZ pszGiven, PSZ szFormat, PSZ pszReason, ULONG cbReason);

/*
** The size of the disk in the image checked as pszFormat, as qemu shows it
** to the appliance, where the host tells it exactly: a raw image's file
** size, a qcow2 header's disk size, each a whole number of sectors.
** FALSE for other formats and sizes (the appliance is asked instead).
*/
BOOL ImageDiskSize(int fd, PCSZ pszFormat, unsigned long long *pcb);

/* Whether the word names a format ImageCheckFormat takes. */
BOOL ImageFormatKnown(PCSZ pszFormat);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_IMGFORMAT_H */
