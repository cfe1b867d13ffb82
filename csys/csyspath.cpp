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

/*
** Why a path cannot be an element: empty (or NULL), a blank at an end, a ';'
** or a line end; CSYS_REASON_NONE when it can.  The reasons are the path's;
** ulAnchor (CSYS_REASON_ANCHOR_EMPTY - CSYS_REASON_PATH_EMPTY for an anchor)
** is added to them.
*/
static ULONG PathReason(PCSZ pszPath, ULONG ulAnchor)
{
    size_t cch = pszPath != NULL ? strlen(pszPath) : 0;

    if (cch == 0)
        return CSYS_REASON_PATH_EMPTY + ulAnchor;
    if (HoldsLineEnd(pszPath, cch))
        return CSYS_REASON_PATH_LINE_END + ulAnchor;
    if (IsBlank(pszPath[0]) || IsBlank(pszPath[cch - 1]))
        return CSYS_REASON_PATH_BLANK + ulAnchor;
    if (memchr(pszPath, ';', cch) != NULL)
        return CSYS_REASON_PATH_SEMICOLON + ulAnchor;
    return CSYS_REASON_NONE;
}

#define ANCHOR_REASONS (CSYS_REASON_ANCHOR_EMPTY - CSYS_REASON_PATH_EMPTY)

/* The list's statement: SET NAME or LIBPATH, resolved; the reason when refused. */
static ULONG ResolveList(PCSZ pszKeyword, PCSZ pszName, MATCHER *pMatch)
{
    ULONG ulReason = ResolveSelector(pszKeyword, pszName, FALSE, pMatch);

    if (ulReason == CSYS_REASON_NONE && !pMatch->fPathList)
        ulReason = CSYS_REASON_NO_LIST;
    return ulReason;
}

/* The last statement of the list, or NULL. */
static PSZ FindList(PSZ pszFileBuff, const MATCHER *pSel, PCSZ pszName)
{
    return pSel->usKind == CSYS_KW_SET ? CsysQuery(pszFileBuff, CSYS_SET, pszName, NULL)
                                       : FindLastLine(pszFileBuff, pSel->szPrefix);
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

APIRET CsysPathAddSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                        ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions,
                        PCSYSRESULT pResult, PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    SPANS spans;
    MATCHER sel;
    ULONG c = 0;
    PSZ pszLine, pchValue;
    PSZ pchAfterAdded = NULL; /* the end of the path added before, for the next to follow */

    ULONG ulReason;

    if (pszFileBuff == NULL)
        return Refuse(pResult, CSYS_REASON_NO_TEXT);
    if ((ulReason = ResolveList(pszKeyword, pszName, &sel)) != CSYS_REASON_NONE)
        return Refuse(pResult, ulReason);
    if (usWhere > CSYS_PATH_AFTER)
        return Refuse(pResult, CSYS_REASON_WHERE);
    if (cPaths > 0 && apszPaths == NULL)
        return Refuse(pResult, CSYS_REASON_NO_PATHS);
    if ((usWhere == CSYS_PATH_BEFORE || usWhere == CSYS_PATH_AFTER) &&
        (ulReason = PathReason(pszAnchor, ANCHOR_REASONS)) != CSYS_REASON_NONE)
        return Refuse(pResult, ulReason);
    for (ULONG i = 0; i < cPaths; i++) {
        if ((ulReason = PathReason(apszPaths[i], 0)) != CSYS_REASON_NONE) {
            Refuse(pResult, ulReason);
            pResult->iPath = i;
            return ERROR_INVALID_PARAMETER;
        }
    }
    StartResult(pResult);
    if (cPaths == 0)
        return NO_ERROR;
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);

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
        PSZ pchEnd = spans.pfn != NULL ? TextEnd(pszFileBuff) : NULL;
        pszLine = ReadyEnd(pszFileBuff, flOptions);
        OpenGap(pszLine, 0, cchPrefix + cchNl);
        memcpy(pszLine, szPrefix, cchPrefix);
        memcpy(pszLine + cchPrefix, pszNl, cchNl);
        /* the readied line end and the line: the paths go into this span */
        SpanAt(&spans, pchEnd, 0, (size_t)(pszLine - pchEnd) + cchPrefix + cchNl);
        pResult->fCreated = TRUE;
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
        SpanAt(&spans, pchAt, 0, strlen(pszPath) + 1);
        /* the next follows this one at the start, after an anchor, and in a list begun now */
        if (usWhere == CSYS_PATH_AT_START || pchAfterAdded != NULL || fAfterAnchor || cchList == 0)
            pchAfterAdded = pchAt + (fSepBefore ? 1 : 0) + strlen(pszPath);
        c++;
    }
    SpansDone(&spans);
    pResult->cChanged = c;
    return NO_ERROR;
}

APIRET CsysPathAddEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                     ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions,
                     PCSYSRESULT pResult)
{
    return CsysPathAddSpans(pszFileBuff, pszKeyword, pszName, apszPaths, cPaths, usWhere, pszAnchor,
                            flOptions, pResult, NULL, NULL);
}

APIRET CsysPathAdd(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                   ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions, PULONG pcChanged)
{
    CSYSRESULT result;
    APIRET rc = CsysPathAddEx(pszFileBuff, pszKeyword, pszName, apszPaths, cPaths, usWhere,
                              pszAnchor, flOptions, &result);

    if (pcChanged != NULL)
        *pcChanged = result.cChanged;
    return rc;
}

/*
** Every element that matches goes in one pass over the list: a kept element
** keeps the ';' after it, a dropped one drops it, and a dropped last
** element drops the ';' kept before it instead, if there is one.
*/
APIRET CsysPathRemoveSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                           PCSYSRESULT pResult, PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    SPANS spans;
    MATCHER sel;
    ULONG ulReason, c = 0;
    PSZ pszLine, pchValue;
    size_t cchList, iStart = 0;
    GATHER gather;

    if (pszFileBuff == NULL)
        return Refuse(pResult, CSYS_REASON_NO_TEXT);
    if ((ulReason = ResolveList(pszKeyword, pszName, &sel)) != CSYS_REASON_NONE)
        return Refuse(pResult, ulReason);
    if ((ulReason = PathReason(pszPath, 0)) != CSYS_REASON_NONE)
        return Refuse(pResult, ulReason);
    StartResult(pResult);
    pszLine = FindList(pszFileBuff, &sel, pszName);
    if (pszLine == NULL)
        return NO_ERROR;
    pchValue = ValueOf(pszLine);
    cchList = ListLength(pchValue);
    StartGather(&gather, pchValue, pchValue);
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);
    for (size_t i = 0; i <= cchList; i++) {
        if (i < cchList && pchValue[i] != ';')
            continue;
        if (ElementMatches(pchValue + iStart, i - iStart, pszPath)) {
            KeepUpTo(&gather, pchValue + iStart);
            if (i < cchList) { /* the ';' after it goes too */
                DropUpTo(&gather, pchValue + i + 1);
                SpanAt(&spans, gather.pchOut, i + 1 - iStart, 0);
            } else { /* the last element: the ';' kept before it, if any */
                size_t cbSep = gather.pchOut > pchValue ? 1 : 0;
                DropUpTo(&gather, pchValue + i);
                gather.pchOut -= cbSep;
                SpanAt(&spans, gather.pchOut, i - iStart + cbSep, 0);
            }
            c++;
        }
        iStart = i + 1;
    }
    if (c != 0)
        KeepRest(&gather);
    SpansDone(&spans);
    pResult->cChanged = c;
    return NO_ERROR;
}

APIRET CsysPathRemoveEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                        PCSYSRESULT pResult)
{
    return CsysPathRemoveSpans(pszFileBuff, pszKeyword, pszName, pszPath, pResult, NULL, NULL);
}

APIRET CsysPathRemove(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                      PULONG pcChanged)
{
    CSYSRESULT result;
    APIRET rc = CsysPathRemoveEx(pszFileBuff, pszKeyword, pszName, pszPath, &result);

    if (pcChanged != NULL)
        *pcChanged = result.cChanged;
    return rc;
}
