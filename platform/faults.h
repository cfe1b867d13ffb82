/*
** Fault injection into the system calls of the platform layer, for tests.
**
** Every system call doscalls.cpp makes on a file (open, fstat, stat,
** realpath, mkostemp, fchmod, fchown, read, write, fsync, close, rename)
** first asks pfnPlatformFault, when it is set, passing the call's name.  A
** nonzero answer is an errno value: the call is then not made and fails
** with it, as if the system had refused it; close is made all the same and
** then reported failed, so no descriptor leaks.  The removal of a failed
** replacement (unlink) is never failed.  The hook may also act on the file
** system before it answers 0, to play a concurrent writer.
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
