/*
** Whether a file is held open for writing, from the read lease the kernel
** refuses then.
*/
#include "lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include "gate.h"

bool PlatOpenForWriting(int fd)
{
    struct sigaction sa, saOld;
    bool fInUse;

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGIO, &sa, &saOld) != 0) /* a lease's break would be reported by it */
        return false;
    fInUse = SYS("lease", fcntl(fd, F_SETLEASE, F_RDLCK), -1) != 0 &&
             (errno == EWOULDBLOCK || errno == EAGAIN);
    if (!fInUse)
        fcntl(fd, F_SETLEASE, F_UNLCK);
    sigaction(SIGIO, &saOld, NULL);
    return fInUse;
}
