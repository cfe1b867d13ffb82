/*
** Fault injection into the system calls of the platform layer, for tests.
**
** Every system call the layer makes on the way to a file and on the file
** (open, fstat, fstatat, readdir (once per listing of a directory),
** getdents (each entry read of it), readlink, getcwd, realpath, flock,
** ioctl, fstatvfs, read, write, ftruncate, fchown, fchmod, xattr, fsync,
** link, lease, rename, close), and the allocations for the lists of
** extended attributes (malloc), first asks pfnPlatformFault, when it is set,
** passing the call's name; so does each step of a commit inside a disk
** image made in this process (image:written, image:stashed, image:renamed,
** image:carried: imgfs.h), whose answer is not used.  A nonzero answer is an errno value: the call
*is
** then not made and fails with it, as if the system had refused it; close
** is made all the same and then reported failed, so no descriptor leaks.
** The clean-up of a replacement that will not happen (unlinking the new
** file, closing what was opened) is never failed.  The hook may also act on
** the file system before it answers 0, to play a concurrent writer, or end
** the process, to play a crash.
**
** NULL, the default, costs one test per call.  Not thread-safe: set it
** while no other thread uses the platform.
*/
#ifndef PLATFORM_FAULTS_H
#define PLATFORM_FAULTS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*PFNPLATFORMFAULT)(const char *pszCall);

extern PFNPLATFORMFAULT pfnPlatformFault;

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_FAULTS_H */
