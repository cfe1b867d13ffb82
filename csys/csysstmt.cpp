/*
** Statements of every kind: the statement table, selectors and the lookups
** by keyword and key, one-value statements, many-of-a-kind lines, removal
** and remarks.
*/
#include "csys.h"

#include <string.h>

#include "csysedit.h"

/*
** The statement table: every keyword of the CONFIG.SYS statement set, in
** ASCII order, with its kind.  LIBPATH's value is a path list.
*/
static const struct {
    PCSZ pszKeyword;
    USHORT usKind;
} s_aKeywords[] = {
    {"AUTOFAIL", CSYS_KW_ONE},
    {"BASEDEV", CSYS_KW_LOAD},
    {"BREAK", CSYS_KW_ONE},
    {"BUFFERS", CSYS_KW_ONE},
    {"CALL", CSYS_KW_LOAD},
    {"CLOCKSCALE", CSYS_KW_ONE},
    {"CODEPAGE", CSYS_KW_ONE},
    {"COUNTRY", CSYS_KW_ONE},
    {"DEVICE", CSYS_KW_LOAD},
    {"DEVICEHIGH", CSYS_KW_LOAD},
    {"DEVINFO", CSYS_KW_DEVINFO},
    {"DISKCACHE", CSYS_KW_ONE},
    {"DLLBASING", CSYS_KW_ONE},
    {"DOS", CSYS_KW_ONE},
    {"DUMPPROCESS", CSYS_KW_ONE},
    {"EARLYMEMINIT", CSYS_KW_ONE},
    {"FCBS", CSYS_KW_ONE},
    {"FILES", CSYS_KW_ONE},
    {"IFS", CSYS_KW_LOAD},
    {"IOPL", CSYS_KW_ONE},
    {"LASTDRIVE", CSYS_KW_ONE},
    {"LIBPATH", CSYS_KW_ONE},
    {"MAXWAIT", CSYS_KW_ONE},
    {"MEMMAN", CSYS_KW_ONE},
    {"PAUSEONERROR", CSYS_KW_ONE},
    {"PRINTMONBUFSIZE", CSYS_KW_ONE},
    {"PRIORITY", CSYS_KW_ONE},
    {"PRIORITY_DISK_IO", CSYS_KW_ONE},
    {"PROTECTONLY", CSYS_KW_ONE},
    {"PROTSHELL", CSYS_KW_ONE},
    {"REIPL", CSYS_KW_ONE},
    {"REM", CSYS_KW_REM},
    {"RESERVEDRIVELETTER", CSYS_KW_ONE},
    {"RMSIZE", CSYS_KW_ONE},
    {"RUN", CSYS_KW_LOAD},
    {"SET", CSYS_KW_SET},
    {"SHELL", CSYS_KW_ONE},
    {"SUPPRESSPOPUPS", CSYS_KW_ONE},
    {"SWAPPATH", CSYS_KW_ONE},
    {"THREADS", CSYS_KW_ONE},
    {"TIMESLICE", CSYS_KW_ONE},
    {"TRACEBUF", CSYS_KW_ONE},
    {"TRAPDUMP", CSYS_KW_ONE},
    {"VIRTUALADDRESSLIMIT", CSYS_KW_ONE},
};
#define C_KEYWORDS (sizeof s_aKeywords / sizeof s_aKeywords[0])

USHORT CsysKeywordKind(PCSZ pszKeyword)
{
    long iRow = FindKeyword(pszKeyword);
    return iRow < 0 ? CSYS_KW_NONE : s_aKeywords[iRow].usKind;
}

PCSZ CsysKeywordAt(ULONG iKeyword, PUSHORT pusKind)
{
    if (iKeyword >= C_KEYWORDS)
        return NULL;
    if (pusKind != NULL)
        *pusKind = s_aKeywords[iKeyword].usKind;
    return s_aKeywords[iKeyword].pszKeyword;
}

ULONG CsysNewlineOf(PCSZ pszFileBuff)
{
    return (pszFileBuff != NULL && strchr(pszFileBuff, '\r') == NULL) ? CSYS_NL_LF : CSYS_NL_CRLF;
}

/* The statement of the table that the active line at pszLine is, resolved, if any. */
static BOOL ClassifyLine(PCSZ pszLine, SELECTOR *pSel)
{
    PCSZ pchFirst = pszLine;

    if (IsRemark(pszLine, NULL))
        return FALSE;
    while (IsBlank(*pchFirst))
        pchFirst++; /* a formatted form begins with this byte, upper-cased */
    for (size_t i = 0; i < C_KEYWORDS; i++) {
        USHORT usKind = s_aKeywords[i].usKind;
        if (usKind == CSYS_KW_REM || s_aKeywords[i].pszKeyword[0] != ToUpper(*pchFirst))
            continue;
        ResolveSelector(s_aKeywords[i].pszKeyword, NULL, TRUE, pSel);
        if (LineIsSelected(pszLine, pSel))
            return TRUE;
    }
    return FALSE;
}

/* Fills *pStmt for the line at pszLine, a statement of the kind pSel resolves. */
static void Describe(PSZ pszLine, const SELECTOR *pSel, PCSYSSTMT pStmt)
{
    size_t cchLine = LineLength(pszLine), cchKey = 0;
    PCSZ pchKey;

    pStmt->pszLine = pszLine;
    pStmt->pchNext = pszLine + cchLine + OwnLineEnd(pszLine + cchLine);
    pStmt->usKind = pSel->usKind;
    pStmt->pszKeyword = pSel->pszKeyword;
    pStmt->pchValue = ValueOf(pszLine);
    pStmt->cchValue = (ULONG)LineLength(pStmt->pchValue);
    pchKey = pStmt->pchValue - 1; /* CSYS_KW_ONE: empty */
    if (pSel->usKind == CSYS_KW_LOAD || pSel->usKind == CSYS_KW_DEVINFO) {
        pchKey = KeyOf(pSel->usKind, pStmt->pchValue, &cchKey);
    } else if (pSel->usKind == CSYS_KW_SET) {
        /* the name: after the three letters of SET (blanks may stand among them) and a blank run */
        PCSZ pch = pszLine, pchEnd = pStmt->pchValue - 1;
        for (int cLetters = 0; cLetters < 3 && pch < pchEnd; pch++)
            cLetters += !IsBlank(*pch);
        while (pch < pchEnd && IsBlank(*pch))
            pch++;
        pchKey = pch;
        while (pchEnd > pchKey && IsBlank(pchEnd[-1]))
            pchEnd--;
        cchKey = (size_t)(pchEnd - pchKey);
    }
    pStmt->pchKey = (PCHAR)pchKey;
    pStmt->cchKey = (ULONG)cchKey;
}

/* ---- Lookups ---- */

/* The first selected line from pszFrom on (a line start), NULL when none; pszKeyword NULL: any. */
static PSZ NextSelected(PSZ pszFrom, const SELECTOR *pSel, SELECTOR *pFound)
{
    for (PSZ psz = pszFrom; psz != NULL; psz = NextLine(psz)) {
        if (pSel == NULL ? ClassifyLine(psz, pFound)
                         : (LineIsSelected(psz, pSel) && !IsRemark(psz, NULL))) {
            if (pSel != NULL)
                *pFound = *pSel;
            return psz;
        }
    }
    return NULL;
}

PSZ CsysNextStatement(PSZ pszFileBuff, PSZ pszAfter, PCSZ pszKeyword, PCSZ pszKey, PCSYSSTMT pStmt)
{
    SELECTOR sel, found;
    PSZ psz;

    if (pszFileBuff == NULL)
        return NULL;
    if (pszKeyword != NULL && !ResolveSelector(pszKeyword, pszKey, TRUE, &sel))
        return NULL;
    psz = pszAfter == NULL ? pszFileBuff : NextLine(pszAfter);
    psz = psz == NULL ? NULL : NextSelected(psz, pszKeyword != NULL ? &sel : NULL, &found);
    if (psz != NULL && pStmt != NULL)
        Describe(psz, &found, pStmt);
    return psz;
}

PSZ CsysFindStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSSTMT pStmt)
{
    SELECTOR sel, found, last;
    PSZ psz, pszLast = NULL;

    if (pszFileBuff == NULL)
        return NULL;
    if (pszKeyword != NULL && !ResolveSelector(pszKeyword, pszKey, TRUE, &sel))
        return NULL;
    for (psz = NextSelected(pszFileBuff, pszKeyword != NULL ? &sel : NULL, &found); psz != NULL;
         psz = (psz = NextLine(psz)) == NULL
                   ? NULL
                   : NextSelected(psz, pszKeyword != NULL ? &sel : NULL, &found)) {
        pszLast = psz;
        last = found;
    }
    if (pszLast != NULL && pStmt != NULL)
        Describe(pszLast, &last, pStmt);
    return pszLast;
}

ULONG CsysCountStatements(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey)
{
    ULONG c = 0;

    for (PSZ psz = NULL; (psz = CsysNextStatement(pszFileBuff, psz, pszKeyword, pszKey, NULL));)
        c++;
    return c;
}

/* ---- Edits ---- */

static void SetCount(PULONG pcChanged, ULONG c)
{
    if (pcChanged != NULL)
        *pcChanged = c;
}

/* Writes "SET NAME=" (NAME upper-cased) or "KEYWORD=" into pszOut (CSYS_CCH_PREFIX bytes). */
static void NewPrefix(const SELECTOR *pSel, PCSZ pszName, PSZ pszOut)
{
    if (pSel->usKind == CSYS_KW_SET) {
        BuildAssignment(CSYS_SET, pszName, pszOut);
    } else {
        strcpy(pszOut, pSel->pszKeyword);
        strcat(pszOut, "=");
    }
}

/* Inserts the line pszPrefix, the cchValue bytes at pchValue and a line end at pch. */
static void InsertLine(PSZ pch, PCSZ pszPrefix, PCSZ pchValue, size_t cchValue, ULONG flOptions)
{
    PCSZ pszNl = NewlineText(flOptions);
    size_t cchPrefix = strlen(pszPrefix), cchNl = strlen(pszNl);

    OpenGap(pch, 0, cchPrefix + cchValue + cchNl);
    memcpy(pch, pszPrefix, cchPrefix);
    memcpy(pch + cchPrefix, pchValue, cchValue);
    memcpy(pch + cchPrefix + cchValue, pszNl, cchNl);
}

APIRET CsysSetStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                        PSZ pszInsertAt, ULONG flOptions, PSZ *ppszLine, PULONG pcChanged)
{
    SELECTOR sel;
    CHAR szPrefix[CSYS_CCH_PREFIX], szLastPrefix[CSYS_CCH_PREFIX];
    size_t cchValue;
    PSZ pszLine;

    SetCount(pcChanged, 0);
    if (pszFileBuff == NULL || pszValue == NULL ||
        !ResolveSelector(pszKeyword, pszName, FALSE, &sel) ||
        (sel.usKind != CSYS_KW_SET && sel.usKind != CSYS_KW_ONE))
        return ERROR_INVALID_PARAMETER;
    cchValue = strlen(pszValue);
    if (HoldsLineEnd(pszValue, cchValue) ||
        (!IsNamedPlacement(pszInsertAt) && !IsPositionInText(pszFileBuff, pszInsertAt)))
        return ERROR_INVALID_PARAMETER;

    pszLine = sel.usKind == CSYS_KW_SET ? CsysQuery(pszFileBuff, CSYS_SET, pszName, NULL)
                                        : FindLastLinePlain(pszFileBuff, sel.szPrefix);
    if (pszLine != NULL) {
        PSZ pchOld = ValueOf(pszLine);
        size_t cchOld = LineLength(pchOld);
        if (cchOld != cchValue || memcmp(pchOld, pszValue, cchValue) != 0) {
            Splice(pchOld, cchOld, pszValue, cchValue);
            SetCount(pcChanged, 1);
        }
    } else {
        /* the kind's line with no name: "SET =", or the keyword's own prefix */
        if (sel.usKind == CSYS_KW_SET)
            BuildAssignment(CSYS_SET, NULL, szLastPrefix);
        else
            strcpy(szLastPrefix, sel.szPrefix);
        NewPrefix(&sel, pszName, szPrefix);
        pszLine = InsertionPoint(pszFileBuff, FindLastLinePlain(pszFileBuff, szLastPrefix),
                                 pszInsertAt, flOptions);
        InsertLine(pszLine, szPrefix, pszValue, cchValue, flOptions);
        SetCount(pcChanged, 1);
    }
    if (ppszLine != NULL)
        *ppszLine = pszLine;
    return NO_ERROR;
}

/* The start of the first selected line from psz (a line start) on, or NULL. */
static PSZ FirstSelectedFrom(PSZ psz, const SELECTOR *pSel)
{
    for (; psz != NULL; psz = NextLine(psz))
        if (LineIsSelected(psz, pSel) && !IsRemark(psz, NULL))
            return psz;
    return NULL;
}

APIRET CsysRemoveStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged)
{
    SELECTOR sel;
    ULONG c = 0;
    PSZ psz = pszFileBuff;

    SetCount(pcChanged, 0);
    if (pszFileBuff == NULL || !ResolveSelector(pszKeyword, pszKey, FALSE, &sel))
        return ERROR_INVALID_PARAMETER;
    while ((psz = FirstSelectedFrom(psz, &sel)) != NULL) {
        size_t cchLine = LineLength(psz);
        Splice(psz, cchLine + OwnLineEnd(psz + cchLine), "", 0);
        c++; /* psz now starts what followed the line: a line start, or the end */
    }
    SetCount(pcChanged, c);
    return NO_ERROR;
}

/* The row of the many-of-a-kind keyword whose statement the line at pszLine is, or -1. */
static long LoadRowOf(PCSZ pszLine, SELECTOR *pSel)
{
    for (size_t i = 0; i < C_KEYWORDS; i++) {
        USHORT usKind = s_aKeywords[i].usKind;
        if (usKind != CSYS_KW_LOAD && usKind != CSYS_KW_DEVINFO)
            continue;
        ResolveSelector(s_aKeywords[i].pszKeyword, NULL, FALSE, pSel);
        if (LineIsSelected(pszLine, pSel))
            return (long)i;
    }
    return -1;
}

/* Whether pszAt begins a line of the text: its start, a byte after CR or LF, or its end. */
static BOOL BeginsLine(PSZ pszFileBuff, PSZ pszAt)
{
    return pszAt == pszFileBuff || IsNewline(pszAt[-1]) || pszAt == TextEnd(pszFileBuff);
}

APIRET CsysLineAdd(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions, PSZ *ppszLine,
                   PULONG pcChanged)
{
    SELECTOR selKeyword, selKey;
    size_t cchLine, cchKey;
    PCSZ pchKey;
    PSZ psz, pszLast, pszLastSame, pszAt;

    SetCount(pcChanged, 0);
    if (pszFileBuff == NULL || pszLine == NULL)
        return ERROR_INVALID_PARAMETER;
    cchLine = strlen(pszLine);
    if (HoldsLineEnd(pszLine, cchLine) || IsRemark(pszLine, NULL) ||
        LoadRowOf(pszLine, &selKeyword) < 0)
        return ERROR_INVALID_PARAMETER;
    pchKey = KeyOf(selKeyword.usKind, ValueOf((PSZ)pszLine), &cchKey);
    if (cchKey == 0)
        return ERROR_INVALID_PARAMETER; /* no file, no field: a key that names every line */
    if (!IsNamedPlacement(pszInsertAt) &&
        (!IsPositionInText(pszFileBuff, pszInsertAt) || !BeginsLine(pszFileBuff, pszInsertAt)))
        return ERROR_INVALID_PARAMETER;
    selKey = selKeyword;
    selKey.pchKey = pchKey;
    selKey.cchKey = cchKey;

    /* one walk over the keyword's lines: its last, and the last of the same key */
    pszLast = pszLastSame = NULL;
    for (psz = pszFileBuff; (psz = FirstSelectedFrom(psz, &selKeyword)) != NULL;
         psz = NextLine(psz)) {
        pszLast = psz;
        if (LineIsSelected(psz, &selKey))
            pszLastSame = psz;
    }
    if (pszLastSame != NULL) { /* the last line of the same key changes where it stands */
        size_t cchOld = LineLength(pszLastSame);
        if (cchOld != cchLine || memcmp(pszLastSame, pszLine, cchLine) != 0) {
            Splice(pszLastSame, cchOld, pszLine, cchLine);
            SetCount(pcChanged, 1);
        }
        if (ppszLine != NULL)
            *ppszLine = pszLastSame;
        return NO_ERROR;
    }
    if (pszInsertAt != CSYS_AFTER_LAST && pszInsertAt != CSYS_BEFORE_LAST)
        pszLast = NULL; /* the keyword's last line places only those two */
    if (pszLast != NULL && pszInsertAt == CSYS_BEFORE_LAST) {
        pszAt = pszLast;
    } else if (pszLast != NULL) { /* right after the last line's own line end */
        size_t cchLast = LineLength(pszLast);
        size_t cchEnd = OwnLineEnd(pszLast + cchLast);
        pszAt = cchEnd != 0 ? pszLast + cchLast + cchEnd : ReadyEnd(pszFileBuff, flOptions);
    } else if (pszInsertAt == CSYS_AT_START) {
        pszAt = pszFileBuff;
    } else if (IsNamedPlacement(pszInsertAt) || pszInsertAt == TextEnd(pszFileBuff)) {
        pszAt = ReadyEnd(pszFileBuff, flOptions);
    } else {
        pszAt = pszInsertAt;
    }
    InsertLine(pszAt, "", pszLine, cchLine, flOptions);
    SetCount(pcChanged, 1);
    if (ppszLine != NULL)
        *ppszLine = pszAt;
    return NO_ERROR;
}

APIRET CsysRem(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged)
{
    SELECTOR sel;
    ULONG c = 0;
    PSZ psz = pszFileBuff;

    SetCount(pcChanged, 0);
    if (pszFileBuff == NULL || !ResolveSelector(pszKeyword, pszKey, FALSE, &sel))
        return ERROR_INVALID_PARAMETER;
    for (; (psz = FirstSelectedFrom(psz, &sel)) != NULL; psz = NextLine(psz)) {
        PSZ pch = psz;
        while (IsBlank(*pch))
            pch++;
        Splice(pch, 0, "REM ", 4);
        c++;
    }
    SetCount(pcChanged, c);
    return NO_ERROR;
}

APIRET CsysUnrem(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged)
{
    SELECTOR sel;
    ULONG c = 0;
    PCSZ pchStatement;

    SetCount(pcChanged, 0);
    if (pszFileBuff == NULL || !ResolveSelector(pszKeyword, pszKey, FALSE, &sel))
        return ERROR_INVALID_PARAMETER;
    for (PSZ psz = pszFileBuff; psz != NULL; psz = NextLine(psz)) {
        if (IsRemark(psz, &pchStatement) && !IsRemark(pchStatement, NULL) &&
            LineIsSelected(pchStatement, &sel)) {
            PSZ pchRem = psz;
            while (IsBlank(*pchRem))
                pchRem++;
            Splice(pchRem, (size_t)(pchStatement - pchRem), "", 0);
            c++;
        }
    }
    SetCount(pcChanged, c);
    return NO_ERROR;
}
