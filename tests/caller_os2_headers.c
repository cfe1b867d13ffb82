/*
** A caller that has the OS/2 headers' names before <csys/csys.h>: the
** types as typedefs of its own (ULONG and BOOL unsigned long, not the
** engine's 32-bit type on this host) and the macros.  With
** CSYS_OS2_TYPES_GIVEN os2def.h defines none of the types, and each macro
** only where it is missing.  Exits 0 when the library works through them.
*/
typedef char CHAR;
typedef unsigned char UCHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef long LONG;
typedef unsigned long ULONG;
typedef unsigned long BOOL;
#define VOID void
typedef CHAR *PCHAR, *PCH, *PSZ;
typedef const CHAR *PCSZ;
typedef USHORT *PUSHORT;
typedef ULONG *PULONG, APIRET, HFILE;
typedef VOID *PVOID;
typedef HFILE *PHFILE;
#define TRUE 1
#define FALSE 0
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2

#define CSYS_OS2_TYPES_GIVEN
#include <csys/csys.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    CHAR szText[256] = "REM boot\r\n\x1a";
    CHAR szValue[CSYS_CCH_WORK];
    APIRET rc = ERROR_FILE_NOT_FOUND;
    BOOL fOk;

    fOk = CsysUpdate(szText, CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END) == szText + 10 &&
          strcmp(szText, "REM boot\r\nSET QORNLS=DISABLE\r\n\x1a") == 0 &&
          CsysQuery(szText, CSYS_SET, "qornls", szValue) == szText + 10 &&
          strcmp(szValue, "DISABLE") == 0;
    if (fOk)
        rc = NO_ERROR;
    if (rc != NO_ERROR || sizeof(ULONG) != sizeof(unsigned long) || ERROR_READ_FAULT != 30)
        printf("FAIL: the library through the OS/2 headers' names\n");
    return rc == NO_ERROR ? 0 : 1;
}
