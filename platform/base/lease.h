/*
** The one check of whether another program holds a file open for
** writing, for the platform's files and the image backend's disk images
** alike, behind the fault gate ("lease", faults.h).
*/
#ifndef PLATFORM_BASE_LEASE_H
#define PLATFORM_BASE_LEASE_H

/*
** Whether another program holds fd's file open for writing (a write
** descriptor or a shared writable mapping): the kernel then refuses a read
** lease.  Where leases are not granted at all, nobody is seen.  SIGIO is
** ignored for the moment of the look and then restored.
*/
bool PlatOpenForWriting(int fd);

#endif /* PLATFORM_BASE_LEASE_H */
