/*
** The public headers compile together, as C and as C++, and the engine links
** and works through its C interface.
*/
#include "csys.h"
#include "csysprim.h"
#include "os2def.h"

#include <stdio.h>
#include <string.h>

int CheckCInterface(void);

int CheckCInterface(void)
{
    static char szBuf[256] = "A=1\r\n\x1a";
    char szValue[CSYS_CCH_WORK];
    PSZ pszLine = CsysUpdate(szBuf, CSYS_SET, "qornls", "DISABLE", CSYS_AT_END);

    if (pszLine == NULL || strcmp(szBuf, "A=1\r\nSET QORNLS=DISABLE\r\n\x1a") != 0)
        return 1;
    if (CsysQuery(szBuf, CSYS_SET, "QORNLS", szValue) != pszLine || strcmp(szValue, "DISABLE") != 0)
        return 2;
    if (StringLength(szBuf) != strlen(szBuf))
        return 3;
    return 0;
}
