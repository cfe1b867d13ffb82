/*
** Statement update and formatting: makes a CONFIG.SYS text hold the
** statement of a kind, which it finds through CsysQuery (csysscan.cpp),
** creates it where it is missing, replaces a SET value and extends the
** SET HELP path list.
*/
#include "csys.h"

#include <string.h>

#include "csysedit.h"
#include "csysint.h"
#include "csysprim.h"

static void CopyUpper(PSZ pszTarget, PCSZ pchSource, size_t cch)
{
    for (size_t i = 0; i < cch; i++)
        pszTarget[i] = ToUpper(pchSource[i]);
    pszTarget[cch] = '\0';
}

VOID BuildAssignment(USHORT usType, PCSZ pszOptStr, PSZ pszAssignment)
{
    size_t cch = 0;

    if (usType == CSYS_SET) {
        size_t cchName = pszOptStr != NULL ? strlen(pszOptStr) : 0;
        memcpy(pszAssignment, "SET ", 4);
        CopyUpper(pszAssignment + 4, pszOptStr != NULL ? pszOptStr : "", cchName);
        cch = 4 + cchName;
    } else if (usType == CSYS_SET_HELP) {
        memcpy(pszAssignment, "SET HELP", 8);
        cch = 8;
    }
    pszAssignment[cch] = '=';
    pszAssignment[cch + 1] = '\0';
}

/*
** The form is computed on the line itself, so a line of any length formats
** exactly: only the copy is cut.
*/
VOID FormatLine(PCSZ pszPos, PSZ pszFormatted)
{
    PCSZ pch = pszPos;
    size_t cchLine, iStartDel, iEqual, iWhite, iRunEnd;
    size_t cchOut = 0;

    while (IsBlank(*pch))
        pch++;
    cchLine = LineLength(pch);
    iStartDel = BeginsWithSetBlank(pch) ? 4 : 0;
    for (iEqual = 0; iEqual < cchLine && pch[iEqual] != '='; iEqual++)
        ;
    for (iWhite = iStartDel; iWhite < cchLine && !IsBlank(pch[iWhite]); iWhite++)
        ;
    iRunEnd = iWhite;
    if (iWhite < iEqual && iEqual < cchLine) { /* a blank run before the '=' */
        while (IsBlank(pch[iRunEnd]))
            iRunEnd++;
        if (!(iStartDel == 4 && iWhite == 4) && iRunEnd != iEqual)
            iRunEnd = iWhite; /* inside a word: it stays, and the line is no statement of it */
    }
    for (size_t i = 0; i < cchLine && cchOut < CSYS_CCH_WORK - 1; i++) {
        if (i == iWhite)
            i = iRunEnd;
        pszFormatted[cchOut++] = ToUpper(pch[i]);
    }
    pszFormatted[cchOut] = '\0';
}

/* Where a missing statement of usType goes, readying the end if needed (csysedit.h). */
static PSZ NewStatementPoint(PSZ pszFileBuff, USHORT usType, PSZ pszInsertAt)
{
    PSZ pszLast = NULL;

    if (usType == CSYS_SET_HELP) /* a new SET HELP list always goes before the marker */
        return ReadyEnd(pszFileBuff, CSYS_NL_CRLF);
    /* the last line of the kind's prefix for the empty name: "SET =", or "=" */
    if (pszInsertAt == CSYS_BEFORE_LAST || pszInsertAt == CSYS_AFTER_LAST)
        pszLast = CsysQuery(pszFileBuff, usType, NULL, NULL);
    return InsertionPoint(pszFileBuff, pszLast, pszInsertAt, CSYS_NL_CRLF);
}

/*
** Whether the position pszAt begins an element of the SET HELP value at
** pszScan (cchValue bytes long): the value's start, or a byte after one of
** its ';' up to its end.
*/
static BOOL BeginsHelpElement(PCSZ pszScan, size_t cchValue, PCSZ pszAt)
{
    uintptr_t u = (uintptr_t)pszAt;

    if (u < (uintptr_t)pszScan || u > (uintptr_t)(pszScan + cchValue))
        return FALSE; /* outside the value: another line, a line end, the marker */
    return pszAt == pszScan || pszAt[-1] == ';';
}

/*
** Adds the path to the SET HELP value at pszScan (cchValue bytes long)
** unless the path occurs in it, ignoring case: "P;" at the value's start
** for CSYS_AT_START or at a position that begins an element, else at the
** list's end, with a ';' before it unless the list is empty or ends with
** one.
*/
static void AddHelpPath(PSZ pszScan, size_t cchValue, PCSZ pszPath, PSZ pszInsertAt)
{
    CHAR szQueryResult[CSYS_CCH_WORK];
    CHAR szTempBuff[CSYS_CCH_WORK];
    CHAR szUpdateFormatted[CSYS_CCH_WORK];
    size_t cchPath = strlen(pszPath);
    PSZ pchTarget = pszScan;

    CopyUpper(szQueryResult, pszScan, cchValue);
    CopyUpper(szTempBuff, pszPath, cchPath);
    if (strstr(szQueryResult, szTempBuff) != NULL)
        return; /* already listed */
    szUpdateFormatted[0] = '\0';
    if (!IsNamedPlacement(pszInsertAt) && BeginsHelpElement(pszScan, cchValue, pszInsertAt)) {
        pchTarget = pszInsertAt;
    } else if (pszInsertAt != CSYS_AT_START) { /* the end of the list */
        size_t cchKeep = cchValue;
        while (cchKeep > 0 && IsBlank(pszScan[cchKeep - 1]))
            cchKeep--; /* trailing blanks stay behind the new path */
        pchTarget = pszScan + cchKeep;
        if (cchKeep != 0 && pszScan[cchKeep - 1] != ';')
            strcpy(szUpdateFormatted, ";"); /* an empty list takes no empty element first */
    }
    strcat(szUpdateFormatted, pszPath);
    strcat(szUpdateFormatted, ";");
    InsertString(szUpdateFormatted, pchTarget, pchTarget);
}

PSZ CsysUpdate(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PCSZ pszUpdate, PSZ pszInsertAt)
{
    CHAR szLeftOfEqual[CSYS_CCH_PREFIX];
    CHAR szNewUpToEqual[CSYS_CCH_PREFIX + 2];
    PSZ pszUpdateBegin, pszScan;
    uintptr_t uAt = (uintptr_t)pszInsertAt;

    if (pszFileBuff == NULL || !IsUsableName(usType, pszOptStr))
        return NULL;
    if (pszUpdate == NULL)
        pszUpdate = "";
    if (!IsNamedPlacement(pszInsertAt) &&
        (uAt < (uintptr_t)pszFileBuff || uAt > (uintptr_t)TextEnd(pszFileBuff)))
        return NULL; /* a position outside the text */
    if (usType == CSYS_SET_HELP && strlen(pszUpdate) > CSYS_MAX_HELP_PATH)
        return NULL;

    BuildAssignment(usType, pszOptStr, szLeftOfEqual);
    pszUpdateBegin = CsysQuery(pszFileBuff, usType, pszOptStr, NULL);
    if (pszUpdateBegin != NULL) {
        if (usType == CSYS_SET_HELP && LineLength(ValueOf(pszUpdateBegin)) >= CSYS_CCH_WORK)
            return NULL; /* the list does not fit the work buffers */
    } else {
        pszUpdateBegin = NewStatementPoint(pszFileBuff, usType, pszInsertAt);
        strcpy(szNewUpToEqual, szLeftOfEqual);
        strcat(szNewUpToEqual, "\r\n");
        InsertString(szNewUpToEqual, pszUpdateBegin, pszUpdateBegin);
        if (usType == CSYS_SET_HELP && !IsNamedPlacement(pszInsertAt))
            pszInsertAt = CSYS_AT_END; /* the new list takes the path, not the old position */
    }

    pszScan = ValueOf(pszUpdateBegin);
    if (usType == CSYS_SET)
        InsertString(pszUpdate, pszScan, pszScan + LineLength(pszScan));
    else if (usType == CSYS_SET_HELP)
        AddHelpPath(pszScan, LineLength(pszScan), pszUpdate, pszInsertAt);
    return pszUpdateBegin;
}
