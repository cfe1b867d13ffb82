/*
** Path lists: the value of the last SET NAME or LIBPATH statement, taken
** as elements between ';'s, extended and shortened in place.
*/
#include "csys.h"

#include <string.h>

#include "csysedit.h"

/* A path, or an element, less its blanks around and one trailing '\' (not first, not after ':'). */
static PCSZ Normalised(PCSZ pch, size_t cch, size_t *pcch)
{
    while (cch > 0 && IsBlank(*pch))
        pch++, cch--;
    while (cch > 0 && IsBlank(pch[cch - 1]))
        cch--;
    if (cch >= 2 && pch[cch - 1] == '\\' && pch[cch - 2] != ':')
        cch--;
    *pcch = cch;
    return pch;
}

/* Whether the element of cch bytes at pch matches the path at pszPath. */
static BOOL ElementMatches(PCSZ pch, size_t cch, PCSZ pszPath)
{
    size_t cchA, cchB;
    PCSZ pchA = Normalised(pch, cch, &cchA), pchB = Normalised(pszPath, strlen(pszPath), &cchB);

    return SameIgnoringCase(pchA, cchA, pchB, cchB);
}

/* Whether a path can be an element: not empty, no blank around it, no ';' or line end. */
static BOOL IsUsablePath(PCSZ pszPath)
{
    size_t cch = pszPath != NULL ? strlen(pszPath) : 0;

    return cch > 0 && !IsBlank(pszPath[0]) && !IsBlank(pszPath[cch - 1]) &&
           memchr(pszPath, ';', cch) == NULL && !HoldsLineEnd(pszPath, cch);
}

/* The list's statement: SET NAME or LIBPATH, resolved; FALSE when refused. */
static BOOL ResolveList(PCSZ pszKeyword, PCSZ pszName, SELECTOR *pSel)
{
    return ResolveSelector(pszKeyword, pszName, FALSE, pSel) && pSel->fPathList;
}

/* The last statement of the list, or NULL. */
static PSZ FindList(PSZ pszFileBuff, const SELECTOR *pSel, PCSZ pszName)
{
    return pSel->usKind == CSYS_KW_SET ? CsysQuery(pszFileBuff, CSYS_SET, pszName, NULL)
                                       : FindLastLinePlain(pszFileBuff, pSel->szPrefix);
}

/* The list part of the value at pchValue: its bytes less the value's trailing blanks. */
static size_t ListLength(PCSZ pchValue)
{
    size_t cch = LineLength(pchValue);

    while (cch > 0 && IsBlank(pchValue[cch - 1]))
        cch--;
    return cch;
}

/*
** The first element of the list (cchList bytes at pchList) that matches
** pszPath: its start, and *pcch its length; NULL when none does.
*/
static PSZ FindElement(PSZ pchList, size_t cchList, PCSZ pszPath, size_t *pcch)
{
    size_t iStart = 0;

    for (size_t i = 0; i <= cchList; i++) {
        if (i == cchList || pchList[i] == ';') {
            if (ElementMatches(pchList + iStart, i - iStart, pszPath)) {
                *pcch = i - iStart;
                return pchList + iStart;
            }
            iStart = i + 1;
        }
    }
    return NULL;
}

/* Inserts the path at pch, with a ';' before it (fSepBefore) or after it. */
static void InsertPath(PSZ pch, PCSZ pszPath, BOOL fSepBefore)
{
    size_t cch = strlen(pszPath);

    OpenGap(pch, 0, cch + 1);
    if (fSepBefore) {
        pch[0] = ';';
        memcpy(pch + 1, pszPath, cch);
    } else {
        memcpy(pch, pszPath, cch);
        pch[cch] = ';';
    }
}

APIRET CsysPathAdd(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                   ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions, PULONG pcChanged)
{
    SELECTOR sel;
    ULONG c = 0;
    PSZ pszLine, pchValue;
    PSZ pchAfterAdded = NULL; /* the end of the path added before, for the next to follow */

    if (pcChanged != NULL)
        *pcChanged = 0;
    if (pszFileBuff == NULL || !ResolveList(pszKeyword, pszName, &sel) ||
        usWhere > CSYS_PATH_AFTER || (cPaths > 0 && apszPaths == NULL))
        return ERROR_INVALID_PARAMETER;
    if ((usWhere == CSYS_PATH_BEFORE || usWhere == CSYS_PATH_AFTER) && !IsUsablePath(pszAnchor))
        return ERROR_INVALID_PARAMETER;
    for (ULONG i = 0; i < cPaths; i++)
        if (!IsUsablePath(apszPaths[i]))
            return ERROR_INVALID_PARAMETER;
    if (cPaths == 0)
        return NO_ERROR;

    pszLine = FindList(pszFileBuff, &sel, pszName);
    if (pszLine == NULL) { /* a new statement before the marker, its value empty */
        CHAR szPrefix[CSYS_CCH_PREFIX];
        PCSZ pszNl = NewlineText(flOptions);
        size_t cchPrefix, cchNl = strlen(pszNl);
        if (sel.usKind == CSYS_KW_SET)
            BuildAssignment(CSYS_SET, pszName, szPrefix);
        else
            strcpy(szPrefix, sel.szPrefix);
        cchPrefix = strlen(szPrefix);
        pszLine = ReadyEnd(pszFileBuff, flOptions);
        OpenGap(pszLine, 0, cchPrefix + cchNl);
        memcpy(pszLine, szPrefix, cchPrefix);
        memcpy(pszLine + cchPrefix, pszNl, cchNl);
    }
    pchValue = ValueOf(pszLine);

    for (ULONG i = 0; i < cPaths; i++) {
        PCSZ pszPath = apszPaths[i];
        size_t cchList = ListLength(pchValue), cchElement;
        PSZ pchAt = NULL, pchAnchor;
        BOOL fSepBefore = TRUE, fAfterAnchor = FALSE;

        if (FindElement(pchValue, cchList, pszPath, &cchElement) != NULL)
            continue; /* already listed */
        if (cchList == 0) {
            pchAt = pchValue, fSepBefore = FALSE; /* "P;": a new list */
        } else if (pchAfterAdded != NULL) {
            pchAt = pchAfterAdded;
        } else if (usWhere == CSYS_PATH_AT_START) {
            pchAt = pchValue, fSepBefore = FALSE;
        } else if (usWhere != CSYS_PATH_AT_END &&
                   (pchAnchor = FindElement(pchValue, cchList, pszAnchor, &cchElement)) != NULL) {
            if (usWhere == CSYS_PATH_BEFORE)
                pchAt = pchAnchor, fSepBefore = FALSE;
            else
                pchAt = pchAnchor + cchElement, fAfterAnchor = TRUE;
        }
        if (pchAt == NULL) { /* the end: "A;B" takes ";P", "A;B;" takes "P;" */
            pchAt = pchValue + cchList;
            fSepBefore = pchValue[cchList - 1] != ';';
        }
        InsertPath(pchAt, pszPath, fSepBefore);
        /* the next follows this one at the start, after an anchor, and in a list begun now */
        if (usWhere == CSYS_PATH_AT_START || pchAfterAdded != NULL || fAfterAnchor || cchList == 0)
            pchAfterAdded = pchAt + (fSepBefore ? 1 : 0) + strlen(pszPath);
        c++;
    }
    if (pcChanged != NULL)
        *pcChanged = c;
    return NO_ERROR;
}

APIRET CsysPathRemove(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                      PULONG pcChanged)
{
    SELECTOR sel;
    ULONG c = 0;
    PSZ pszLine, pchValue, pchElement;
    size_t cchElement;

    if (pcChanged != NULL)
        *pcChanged = 0;
    if (pszFileBuff == NULL || !ResolveList(pszKeyword, pszName, &sel) || !IsUsablePath(pszPath))
        return ERROR_INVALID_PARAMETER;
    pszLine = FindList(pszFileBuff, &sel, pszName);
    if (pszLine == NULL)
        return NO_ERROR;
    pchValue = ValueOf(pszLine);
    while ((pchElement = FindElement(pchValue, ListLength(pchValue), pszPath, &cchElement)) !=
           NULL) {
        size_t cchList = ListLength(pchValue);
        if (pchElement + cchElement < pchValue + cchList) /* the ';' after it goes too */
            Splice(pchElement, cchElement + 1, "", 0);
        else if (pchElement > pchValue) /* the last element: the ';' before it */
            Splice(pchElement - 1, cchElement + 1, "", 0);
        else
            Splice(pchElement, cchElement, "", 0);
        c++;
    }
    if (pcChanged != NULL)
        *pcChanged = c;
    return NO_ERROR;
}
