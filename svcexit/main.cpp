/*
** svcexit: the service exit run after system components were serviced.
** It prints nothing, ignores its command line and always exits 0.
*/
#include <stddef.h>

#include "os2.h"
#include "svcexit.h"
#include "syslevel.h"

int main(void)
{
    CHAR ServiceDrive[3] = "X:";
    bool afDone[256] = {false}; /* the edit is the same each time: once a drive */
    PCSZ pszList = NULL;
    SYSLEVELSCAN scan;
    CHAR chDrive;

    if (DosScanEnv("MRVSYSLEVELS", &pszList) != NO_ERROR)
        return 0;
    StartSyslevelScan(&scan, pszList);
    while ((chDrive = NextSyslevelDrive(&scan)) != '\0') {
        if (afDone[(UCHAR)chDrive])
            continue;
        afDone[(UCHAR)chDrive] = true;
        ServiceDrive[0] = chDrive;
        Update_CONFIG_SYS(ServiceDrive); /* a drive that fails is left as it was */
    }
    return 0;
}
