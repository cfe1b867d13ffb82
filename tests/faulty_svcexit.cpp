// svcexit for the fault tests.  SVCEXIT_FAIL_CALL=N fails the Nth system call of the platform layer
// with SVCEXIT_FAIL_ERRNO (EIO by default), or, with SVCEXIT_FAIL_SIGNAL=S, ends the process there
// with signal S; SVCEXIT_FAULT_LOG names a file that learns whether and where it fired, and
// SVCEXIT_CALL_LOG a file that receives the name of every call, a line each;
// SVCEXIT_LOCK_WAIT_MS sets how long its opens wait for a lock or a file in use;
// SVCEXIT_KILL_AT=NAME ends the process with SIGKILL at the first call or step of that name
// (image:renamed, say: imgfs.h).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "faults.h"
#include "os2.h"

static long g_failCall, g_calls;
static int g_errno = EIO, g_signal, g_fdCalls = -1;

static void Note(const char *pszPath, const char *pszCall)
{
    int fd = open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, pszCall, strlen(pszCall));
        close(fd);
    }
}

static const char *g_pszKillAt;

static int Inject(const char *pszCall)
{
    if (g_pszKillAt != NULL && strcmp(pszCall, g_pszKillAt) == 0)
        raise(SIGKILL);
    if (g_fdCalls >= 0) {
        (void)!write(g_fdCalls, pszCall, strlen(pszCall));
        (void)!write(g_fdCalls, "\n", 1);
    }
    if (++g_calls != g_failCall)
        return 0;
    const char *pszLog = getenv("SVCEXIT_FAULT_LOG");
    if (pszLog != NULL)
        Note(pszLog, pszCall);
    if (g_signal != 0)
        raise(g_signal);
    return g_errno;
}

__attribute__((constructor)) static void InstallFault(void)
{
    const char *n = getenv("SVCEXIT_FAIL_CALL"), *e = getenv("SVCEXIT_FAIL_ERRNO"),
               *s = getenv("SVCEXIT_FAIL_SIGNAL"), *c = getenv("SVCEXIT_CALL_LOG"),
               *w = getenv("SVCEXIT_LOCK_WAIT_MS");
    if (w != NULL)
        PlatformSetLockWait((ULONG)atol(w));
    if (n != NULL)
        g_failCall = atol(n);
    if (e != NULL)
        g_errno = atoi(e);
    if (s != NULL)
        g_signal = atoi(s);
    if (c != NULL)
        g_fdCalls = open(c, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_pszKillAt = getenv("SVCEXIT_KILL_AT");
    if (n != NULL || c != NULL || g_pszKillAt != NULL)
        pfnPlatformFault = Inject;
}
