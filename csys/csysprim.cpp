/*
** Text buffer primitives: measuring, moving and copying the NUL-terminated
** text of a CONFIG.SYS buffer in place, and stepping over its lines.
*/
#include "csysprim.h"

#include <string.h>

#include "csysint.h"

USHORT StringLength(PCSZ pchLine)
{
    size_t cb = strnlen(pchLine, 0xFFFF);
    return (USHORT)cb; /* 0xFFFF: the string holds at least that many bytes */
}

PCHAR ScootString(PCHAR pchString, SHORT sNumBytes)
{
    if (pchString == NULL)
        return NULL;
    if (sNumBytes != 0)
        memmove(pchString + sNumBytes, pchString, strlen(pchString) + 1);
    return pchString + sNumBytes;
}

PCHAR CopyNBytes(PCHAR pchTarget, PCSZ pchSource, USHORT cbNumBytes)
{
    /*
    ** A forward byte-by-byte copy repeats the source when the target lies
    ** inside it above its start; every other case is a plain move.
    */
    if (pchTarget > pchSource && pchTarget < pchSource + cbNumBytes) {
        for (USHORT i = 0; i < cbNumBytes; i++)
            pchTarget[i] = pchSource[i];
    } else {
        memmove(pchTarget, pchSource, cbNumBytes);
    }
    return pchTarget;
}

ULONG InsertString(PCSZ pszInsert, PSZ pszInsertAt, PSZ pszSaveAfter)
{
    size_t cbInsertLen = strlen(pszInsert);
    size_t cbDelChars = (size_t)(pszSaveAfter - pszInsertAt);

    if (cbInsertLen != cbDelChars)
        memmove(pszInsertAt + cbInsertLen, pszSaveAfter, strlen(pszSaveAfter) + 1);
    memmove(pszInsertAt, pszInsert, cbInsertLen);
    return (ULONG)(cbInsertLen - cbDelChars);
}

VOID StripFrontWhite(PSZ pszStrip)
{
    size_t cbStartJunk = 0;

    while (IsBlank(pszStrip[cbStartJunk]))
        cbStartJunk++;
    if (cbStartJunk != 0)
        memmove(pszStrip, pszStrip + cbStartJunk, strlen(pszStrip + cbStartJunk) + 1);
}

PSZ NextLine(PSZ pszPos)
{
    pszPos += LineLength(pszPos);
    while (IsNewline(*pszPos))
        pszPos++;
    return (*pszPos == CSYS_EOF_MARK || *pszPos == '\0') ? NULL : pszPos;
}

VOID CopyLine(PCSZ pszPos, PSZ pszBuffer)
{
    size_t cch = LineLength(pszPos);

    memmove(pszBuffer, pszPos, cch);
    pszBuffer[cch] = '\0';
}
