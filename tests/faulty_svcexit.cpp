// svcexit for the fault tests: SVCEXIT_FAIL_CALL=N fails the Nth system call of the platform layer
// with SVCEXIT_FAIL_ERRNO (EIO by default), and SVCEXIT_FAULT_LOG names a file that learns whether
// it fired.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "faults.h"

static long g_failCall, g_calls;
static int g_errno = EIO;

static int FailNth(const char *)
{
    if (++g_calls != g_failCall)
        return 0;
    const char *log = getenv("SVCEXIT_FAULT_LOG");
    if (log != NULL) {
        int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, "fired", 5);
            close(fd);
        }
    }
    return g_errno;
}

__attribute__((constructor)) static void InstallFault(void)
{
    const char *n = getenv("SVCEXIT_FAIL_CALL"), *e = getenv("SVCEXIT_FAIL_ERRNO");
    if (n == NULL)
        return;
    g_failCall = atol(n);
    if (e != NULL)
        g_errno = atoi(e);
    pfnPlatformFault = FailNth;
}
