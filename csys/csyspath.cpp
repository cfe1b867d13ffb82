/*
** Path lists: the value of SET NAME or LIBPATH as elements between ';'s.
*/
#include "csys.h"

APIRET CsysPathAdd(PSZ, PCSZ, PCSZ, PCSZ const *, ULONG, USHORT, PCSZ, ULONG, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
APIRET CsysPathRemove(PSZ, PCSZ, PCSZ, PCSZ, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
