/*
** Text buffer primitives: replacing a span of the NUL-terminated text of a
** CONFIG.SYS buffer in place, and stepping over its lines.
*/
#include "csysprim.h"

#include <string.h>

#include "csysint.h"

ULONG InsertString(PCSZ pszInsert, PSZ pszInsertAt, PSZ pszSaveAfter)
{
    size_t cbInsertLen = strlen(pszInsert);
    size_t cbDelChars = (size_t)(pszSaveAfter - pszInsertAt);

    if (cbInsertLen != cbDelChars)
        memmove(pszInsertAt + cbInsertLen, pszSaveAfter, strlen(pszSaveAfter) + 1);
    memmove(pszInsertAt, pszInsert, cbInsertLen);
    return (ULONG)(cbInsertLen - cbDelChars);
}

PSZ NextLine(PSZ pszPos)
{
    pszPos += LineBytes(pszPos);
    while (IsNewline(*pszPos))
        pszPos++;
    return (*pszPos == CSYS_EOF_MARK || *pszPos == '\0') ? NULL : pszPos;
}
