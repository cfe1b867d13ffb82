/*
** The image backend's workers: a process per machine that drives its
** appliance with the rights of the images' owner.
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
** does not run as root, stay in this process (imgappliance.h): the
** dispatcher (imgfs.cpp) chooses by ImageWorkerOwner.
*/
#ifndef IMAGE_IMGWORKER_H
#define IMAGE_IMGWORKER_H

#include "imgbackend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The workers' side of the table (imgbackend.h). */
extern const IMAGEBACKEND ImageWorkerTable;

/*
** The user whose rights the machine's appliance takes: *pulUid 0 for this
** process's own (it does not run as root, or root owns every disk);
** ERROR_ACCESS_DENIED for disks of different users.
*/
APIRET ImageWorkerOwner(const IMAGEDISK *aDisk, ULONG cDisks, PULONG pulUid, PSZ pszReason,
                        ULONG cbReason);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_IMGWORKER_H */
