/*
** Selection of drives from the syslevel list in MRVSYSLEVELS.
*/
#include "syslevel.h"

#include <stddef.h>
#include <string.h>

#include "textrules.h"

static const char szSyslevelOs2[] = "SYSLEVEL.OS2";
#define CCH_SYSLEVEL_OS2 (sizeof szSyslevelOs2 - 1)

static bool IsSyslevelOs2(PCSZ pch)
{
    for (size_t i = 0; i < CCH_SYSLEVEL_OS2; i++)
        if (ToUpper(pch[i]) != szSyslevelOs2[i])
            return false;
    return true;
}

/* Learns the segment from pchStart to pchEnd, where the entries end. */
static void ScanSegment(SYSLEVELSCAN *pScan, PCSZ pchStart, PCSZ pchEnd)
{
    pScan->pchSegEnd = pchEnd;
    pScan->pchParen = NULL;
    pScan->pchMatch = NULL;
    pScan->pchMatchBefore = NULL;
    for (PCSZ pch = pchStart; pch < pchEnd; pch++) {
        if (*pch == '(') {
            /* every match seen so far ends before it: the name holds no '(' */
            pScan->pchParen = pch;
            pScan->pchMatchBefore = pScan->pchMatch;
        }
        if (pchEnd - pch >= (ptrdiff_t)CCH_SYSLEVEL_OS2 && IsSyslevelOs2(pch))
            pScan->pchMatch = pch;
    }
}

VOID StartSyslevelScan(SYSLEVELSCAN *pScan, PCSZ pszList)
{
    memset(pScan, 0, sizeof *pScan);
    pScan->pszList = pszList;
}

CHAR NextSyslevelDrive(SYSLEVELSCAN *pScan)
{
    for (;;) {
        PCSZ pszFrom = pScan->pszColon != NULL ? pScan->pszColon + 1 : pScan->pszList;
        PCSZ pchStart, pchMatch;

        pScan->pszColon = strchr(pszFrom, ':');
        if (pScan->pszColon == NULL)
            return '\0';
        if (pScan->pszColon == pScan->pszList)
            continue; /* no drive letter before it */
        pchStart = pScan->pszColon - 1;
        if (pScan->pchSegEnd == NULL || pScan->pszColon > pScan->pchSegEnd)
            ScanSegment(pScan, pchStart, pScan->pszColon + strcspn(pScan->pszColon, ","));
        /* the entry is cut at its last '(' when it has one */
        if (pScan->pchParen != NULL && pScan->pchParen >= pchStart)
            pchMatch = pScan->pchMatchBefore;
        else
            pchMatch = pScan->pchMatch;
        if (pchMatch != NULL && pchMatch >= pchStart)
            return ToUpper(*pchStart);
    }
}
