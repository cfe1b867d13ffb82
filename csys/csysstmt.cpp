/*
** Statements of every kind: the statement table, the lookups by keyword and
** key, one-value statements, many-of-a-kind lines, removal and remarks.
*/
#include "csys.h"

#include <stddef.h>

USHORT CsysKeywordKind(PCSZ)
{
    return CSYS_KW_NONE;
}
PCSZ CsysKeywordAt(ULONG, PUSHORT)
{
    return NULL;
}
ULONG CsysNewlineOf(PCSZ)
{
    return CSYS_NL_CRLF;
}
PSZ CsysNextStatement(PSZ, PSZ, PCSZ, PCSZ, PCSYSSTMT)
{
    return NULL;
}
PSZ CsysFindStatement(PSZ, PCSZ, PCSZ, PCSYSSTMT)
{
    return NULL;
}
ULONG CsysCountStatements(PSZ, PCSZ, PCSZ)
{
    return 0;
}
APIRET CsysSetStatement(PSZ, PCSZ, PCSZ, PCSZ, PSZ, ULONG, PSZ *, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
APIRET CsysRemoveStatement(PSZ, PCSZ, PCSZ, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
APIRET CsysLineAdd(PSZ, PCSZ, PSZ, ULONG, PSZ *, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
APIRET CsysRem(PSZ, PCSZ, PCSZ, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
APIRET CsysUnrem(PSZ, PCSZ, PCSZ, PULONG)
{
    return ERROR_INVALID_PARAMETER;
}
