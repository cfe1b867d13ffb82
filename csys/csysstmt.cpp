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
#define ROW(kw, kind)                                                                              \
    {                                                                                              \
        kw, kind, sizeof kw - 1, kw[0]                                                             \
    }
static const struct {
    PCSZ pszKeyword;
    USHORT usKind;
    USHORT cchKeyword;
    CHAR chFirst; /* the keyword's first letter, which orders the rows */
} s_aKeywords[] = {
    ROW("AUTOFAIL", CSYS_KW_ONE),
    ROW("BASEDEV", CSYS_KW_LOAD),
    ROW("BREAK", CSYS_KW_ONE),
    ROW("BUFFERS", CSYS_KW_ONE),
    ROW("CALL", CSYS_KW_LOAD),
    ROW("CLOCKSCALE", CSYS_KW_ONE),
    ROW("CODEPAGE", CSYS_KW_ONE),
    ROW("COUNTRY", CSYS_KW_ONE),
    ROW("DEVICE", CSYS_KW_LOAD),
    ROW("DEVICEHIGH", CSYS_KW_LOAD),
    ROW("DEVINFO", CSYS_KW_DEVINFO),
    ROW("DISKCACHE", CSYS_KW_ONE),
    ROW("DLLBASING", CSYS_KW_ONE),
    ROW("DOS", CSYS_KW_ONE),
    ROW("DUMPPROCESS", CSYS_KW_ONE),
    ROW("EARLYMEMINIT", CSYS_KW_ONE),
    ROW("FCBS", CSYS_KW_ONE),
    ROW("FILES", CSYS_KW_ONE),
    ROW("IFS", CSYS_KW_LOAD),
    ROW("IOPL", CSYS_KW_ONE),
    ROW("LASTDRIVE", CSYS_KW_ONE),
    ROW("LIBPATH", CSYS_KW_ONE),
    ROW("MAXWAIT", CSYS_KW_ONE),
    ROW("MEMMAN", CSYS_KW_ONE),
    ROW("PAUSEONERROR", CSYS_KW_ONE),
    ROW("PRINTMONBUFSIZE", CSYS_KW_ONE),
    ROW("PRIORITY", CSYS_KW_ONE),
    ROW("PRIORITY_DISK_IO", CSYS_KW_ONE),
    ROW("PROTECTONLY", CSYS_KW_ONE),
    ROW("PROTSHELL", CSYS_KW_ONE),
    ROW("REIPL", CSYS_KW_ONE),
    ROW("REM", CSYS_KW_REM),
    ROW("RESERVEDRIVELETTER", CSYS_KW_ONE),
    ROW("RMSIZE", CSYS_KW_ONE),
    ROW("RUN", CSYS_KW_LOAD),
    ROW("SET", CSYS_KW_SET),
    ROW("SHELL", CSYS_KW_ONE),
    ROW("SUPPRESSPOPUPS", CSYS_KW_ONE),
    ROW("SWAPPATH", CSYS_KW_ONE),
    ROW("THREADS", CSYS_KW_ONE),
    ROW("TIMESLICE", CSYS_KW_ONE),
    ROW("TRACEBUF", CSYS_KW_ONE),
    ROW("TRAPDUMP", CSYS_KW_ONE),
    ROW("VIRTUALADDRESSLIMIT", CSYS_KW_ONE),
};
#undef ROW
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
    if (pszFileBuff == NULL)
        return CSYS_NL_CRLF;
    /* a byte at a time: a text may end at its marker with no NUL after it, and the bytes after
       the marker are no part of the text */
    for (PCSZ pch = pszFileBuff; *pch != '\0' && *pch != CSYS_EOF_MARK; pch++)
        if (*pch == '\r')
            return CSYS_NL_CRLF;
    return CSYS_NL_LF;
}

/*
** The name a SET line is written with: from after "SET", its blank and a
** blank run, up to the blanks before the line's first '=' (pchValue - 1).
** Returns its start; *pcch its length.
*/
static PCSZ SetKeyOf(PCSZ pszLine, PCSZ pchValue, size_t *pcch)
{
    PCSZ pch = pszLine, pchKey, pchEnd = pchValue - 1;

    while (IsBlank(*pch))
        pch++;
    pch += 4;
    while (pch < pchEnd && IsBlank(*pch))
        pch++;
    pchKey = pch;
    while (pchEnd > pchKey && IsBlank(pchEnd[-1]))
        pchEnd--;
    *pcch = (size_t)(pchEnd - pchKey);
    return pchKey;
}

/*
** Whether the line at pszLine, whose formatted form begins with "SET " (at
** pchSet, after its leading blanks) and whose first '=' is at pchEqual, is
** the statement of the name it is written with: a name the engine takes,
** whose selector selects this very line ("SET  A =1", "SET A B=2" and
** "SET =5" are statements of no name).
*/
static BOOL IsNamedSet(PCSZ pszLine, PCSZ pchSet, PCSZ pchEqual)
{
    size_t cchName;
    PCSZ pchName = SetKeyOf(pszLine, pchEqual + 1, &cchName);

    if (cchName == 0 || cchName > CSYS_MAX_NAME)
        return FALSE;
    for (size_t i = 0; i < cchName; i++)
        if (IsBlank(pchName[i]))
            return FALSE; /* no '=' or line end: the name lies before the first '=' */
    /* formatting drops one run of blanks: the one after "SET " where there is one, else the one
       before the '=', so the form is "SET NAME=" when either is empty */
    return pchName == pchSet + 4 || pchName + cchName == pchEqual;
}

/*
** The row of the table whose keyword is the cch bytes at pch, ignoring ASCII
** case, or -1: the rows of other first letters are passed over at once.
*/
static long RowOfWord(PCSZ pch, size_t cch)
{
    CHAR chFirst = cch != 0 ? ToUpper(pch[0]) : '\0';
    size_t iLow = 0, iHigh = C_KEYWORDS;

    while (iLow < iHigh) { /* the first row of that letter or a later one */
        size_t iMid = (iLow + iHigh) / 2;
        if ((UCHAR)s_aKeywords[iMid].chFirst < (UCHAR)chFirst)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    for (size_t i = iLow; i < C_KEYWORDS && s_aKeywords[i].chFirst == chFirst; i++) {
        PCSZ pszRow = s_aKeywords[i].pszKeyword;
        size_t j = 1;
        if (s_aKeywords[i].cchKeyword != cch)
            continue;
        while (j < cch && pszRow[j] == ToUpper(pch[j]))
            j++;
        if (j == cch)
            return (long)i;
    }
    return -1;
}

/* The matcher of every statement of the table's row (ResolveSelector's, with no key). */
static void MatcherOfRow(size_t iRow, MATCHER *pMatch)
{
    size_t cch = s_aKeywords[iRow].cchKeyword;

    pMatch->usKind = s_aKeywords[iRow].usKind;
    pMatch->pszKeyword = s_aKeywords[iRow].pszKeyword;
    memcpy(pMatch->szPrefix, pMatch->pszKeyword, cch);
    pMatch->szPrefix[cch] = pMatch->usKind == CSYS_KW_SET ? ' ' : '='; /* "SET ": any name */
    pMatch->szPrefix[cch + 1] = '\0';
    pMatch->pchKey = NULL;
    pMatch->cchKey = 0;
    pMatch->fPathList =
        pMatch->usKind == CSYS_KW_SET ||
        (pMatch->usKind == CSYS_KW_ONE && strcmp(pMatch->pszKeyword, "LIBPATH") == 0);
}

/*
** The statement of the table that the active line at pszLine is, resolved,
** if any; with fNamed, a SET line only when it is the statement of its name
** (IsNamedSet).  A line is a statement of KW when its formatted form begins
** with "KW=" (or "SET " for SET): the bytes after its leading blanks up to
** the first blank or '=' are KW itself, so only that word's row can match.
*/
static BOOL ClassifyLine(PCSZ pszLine, BOOL fNamed, MATCHER *pMatch)
{
    PCSZ pchFirst = pszLine;
    size_t cchWord;
    long iRow;

    while (IsBlank(*pchFirst))
        pchFirst++;
    cchWord = strcspn(pchFirst, " \t=\r\n\x1a"); /* up to a blank, '=' or the line's end */
    if (cchWord >= CSYS_CCH_KEYWORD)
        return FALSE; /* longer than every keyword */
    if ((iRow = RowOfWord(pchFirst, cchWord)) < 0 || s_aKeywords[iRow].usKind == CSYS_KW_REM)
        return FALSE; /* a remark's first word is REM */
    MatcherOfRow((size_t)iRow, pMatch);
    /* the form goes on after the word with the prefix's last byte: for SET the blank after it (a
       tab stays a tab), else the '=', the blanks before it dropped (LineMatches) */
    if (pMatch->usKind == CSYS_KW_SET) { /* any name: an '=' is needed (KeyIsSelected) */
        PCSZ pchEqual = pchFirst + cchWord + strcspn(pchFirst + cchWord, "=\r\n\x1a");
        if (pchFirst[cchWord] != ' ' || *pchEqual != '=')
            return FALSE;
        return !fNamed || IsNamedSet(pszLine, pchFirst, pchEqual);
    }
    PCSZ pchAfter = pchFirst + cchWord;
    while (IsBlank(*pchAfter))
        pchAfter++;
    return *pchAfter == '='; /* and the matcher takes every key */
}

/* Fills *pStmt for the line at pszLine, a statement of the kind pMatch resolves. */
static void Describe(PSZ pszLine, const MATCHER *pMatch, PCSYSSTMT pStmt)
{
    size_t cchLine = LineBytes(pszLine), cchKey = 0;
    PSZ pch = pszLine + cchLine, pchEqual = (PSZ)memchr(pszLine, '=', cchLine);
    PCSZ pchKey;

    pStmt->pszLine = pszLine;
    pStmt->pchNext = pch + OwnLineEnd(pch);
    pStmt->usKind = pMatch->usKind;
    pStmt->pszKeyword = pMatch->pszKeyword;
    pStmt->pchValue = pchEqual != NULL ? pchEqual + 1 : pch;
    pStmt->cchValue = (ULONG)(pch - pStmt->pchValue);
    pchKey = pStmt->pchValue - 1; /* CSYS_KW_ONE: empty */
    if (pMatch->usKind == CSYS_KW_LOAD || pMatch->usKind == CSYS_KW_DEVINFO) {
        pchKey = KeyOf(pMatch->usKind, pStmt->pchValue, &cchKey);
    } else if (pMatch->usKind == CSYS_KW_SET) {
        pchKey = SetKeyOf(pszLine, pStmt->pchValue, &cchKey);
    }
    pStmt->pchKey = (PCHAR)pchKey;
    pStmt->cchKey = (ULONG)cchKey;
}

/* ---- Lookups ---- */

/*
** Whether the line at pszLine, which the engine's search found to begin
** with the matcher pv's prefix, is a statement, no remark, that it takes.
*/
static BOOL IsSelectedStatement(PCSZ pszLine, const void *pv)
{
    return KeyIsSelected(pszLine, (const MATCHER *)pv) && !IsRemark(pszLine, NULL);
}

/*
** The start of the first selected line from psz (a line start; NULL: none)
** on, or NULL: of the lines that begin with the selector's prefix, found
** by the engine's search, the first the selector takes.
*/
static PSZ FirstSelectedFrom(PSZ psz, const MATCHER *pMatch)
{
    return FindFirstLine(psz, pMatch->szPrefix, IsSelectedStatement, pMatch);
}

/* The first selected line from pszFrom on (a line start), NULL when none; pszKeyword NULL: any. */
static PSZ NextSelected(PSZ pszFrom, const MATCHER *pMatch, MATCHER *pFound)
{
    if (pMatch != NULL) {
        PSZ psz = FirstSelectedFrom(pszFrom, pMatch);
        if (psz != NULL)
            *pFound = *pMatch;
        return psz;
    }
    for (PSZ psz = pszFrom; psz != NULL; psz = NextLine(psz)) {
        if (pMatch == NULL ? ClassifyLine(psz, TRUE, pFound)
                           : (LineIsSelected(psz, pMatch) && !IsRemark(psz, NULL))) {
            if (pMatch != NULL)
                *pFound = *pMatch;
            return psz;
        }
    }
    return NULL;
}

PSZ CsysNextStatement(PSZ pszFileBuff, PSZ pszAfter, PCSZ pszKeyword, PCSZ pszKey, PCSYSSTMT pStmt)
{
    MATCHER sel, found;
    PSZ psz;

    if (pszFileBuff == NULL)
        return NULL;
    if (pszKeyword != NULL && ResolveSelector(pszKeyword, pszKey, FALSE, &sel) != CSYS_REASON_NONE)
        return NULL;
    psz = pszAfter == NULL ? pszFileBuff : NextLine(pszAfter);
    psz = psz == NULL ? NULL : NextSelected(psz, pszKeyword != NULL ? &sel : NULL, &found);
    if (psz != NULL && pStmt != NULL)
        Describe(psz, &found, pStmt);
    return psz;
}

PSZ CsysFindStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSSTMT pStmt)
{
    MATCHER sel, found, last;
    PSZ psz, pszLast = NULL;

    if (pszFileBuff == NULL)
        return NULL;
    if (pszKeyword != NULL && ResolveSelector(pszKeyword, pszKey, FALSE, &sel) != CSYS_REASON_NONE)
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

/*
** What a walk over the selected statements of a text gathers, in one
** search: each line the search finds is taken to the walk's own, and the
** search goes on (the test refuses it) to the text's end.
*/
typedef struct {
    const MATCHER *pMatch;
    ULONG cLines;    /* the statements selected */
    PSZ pszLast;     /* the last of them */
    PSZ pszLastSame; /* the last of them whose key is pchKey's (CsysLineAddEx) */
    PCSZ pchKey;
    size_t cchKey;
} WALK;

/* The walk's test: a selected statement counted and kept; the search goes on. */
static BOOL Walked(PCSZ pszLine, const void *pv)
{
    WALK *pw = (WALK *)pv;

    if (IsSelectedStatement(pszLine, pw->pMatch)) {
        pw->cLines++;
        pw->pszLast = (PSZ)pszLine;
        if (pw->pchKey != NULL) {
            size_t cchLineKey;
            PCSZ pchLineKey = KeyOf(pw->pMatch->usKind, ValueOf((PSZ)pszLine), &cchLineKey);
            if (SameIgnoringCase(pchLineKey, cchLineKey, pw->pchKey, pw->cchKey))
                pw->pszLastSame = (PSZ)pszLine;
        }
    }
    return FALSE;
}

/*
** Walks the statements the matcher selects, from pszFrom (a line start) to
** the text's end, in one search: *pw, started for pMatch (and pchKey, NULL
** for none), gathers them.  The search finds the lines in the text's order.
*/
static void WalkSelected(PSZ pszFrom, const MATCHER *pMatch, PCSZ pchKey, size_t cchKey, WALK *pw)
{
    memset(pw, 0, sizeof *pw);
    pw->pMatch = pMatch;
    pw->pchKey = pchKey;
    pw->cchKey = cchKey;
    FindFirstLine(pszFrom, pMatch->szPrefix, Walked, pw);
}

ULONG CsysCountStatements(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey)
{
    ULONG c = 0;

    for (PSZ psz = NULL; (psz = CsysNextStatement(pszFileBuff, psz, pszKeyword, pszKey, NULL));)
        c++;
    return c;
}

/* ---- Why ---- */

/* The words of each reason, by its code. */
static PCSZ const s_apszReasons[] = {
    "",                                                         /* CSYS_REASON_NONE */
    "no text was given",                                        /* CSYS_REASON_NO_TEXT */
    "the keyword is none of the statement table",               /* CSYS_REASON_NO_KEYWORD */
    "a remark is no statement",                                 /* CSYS_REASON_REMARK */
    "the name is missing",                                      /* CSYS_REASON_NAME_MISSING */
    "the name is longer than 58 bytes",                         /* CSYS_REASON_NAME_LONG */
    "the name holds a blank or a tab",                          /* CSYS_REASON_NAME_BLANK */
    "the name holds '='",                                       /* CSYS_REASON_NAME_EQUAL */
    "the name holds a CR, an LF or the end-of-file marker",     /* CSYS_REASON_NAME_LINE_END */
    "a keyword of one value takes no key",                      /* CSYS_REASON_KEY_NOT_TAKEN */
    "the key is empty",                                         /* CSYS_REASON_KEY_EMPTY */
    "the key holds a CR, an LF or the end-of-file marker",      /* CSYS_REASON_KEY_LINE_END */
    "the keyword is one of many lines, not of one value",       /* CSYS_REASON_MANY */
    "the statement holds no path list (LIBPATH or a SET name)", /* CSYS_REASON_NO_LIST */
    "no value was given",                                       /* CSYS_REASON_NO_VALUE */
    "the value holds a CR, an LF or the end-of-file marker",    /* CSYS_REASON_VALUE_LINE_END */
    "no line was given",                                        /* CSYS_REASON_NO_LINE */
    "the line holds a CR, an LF or the end-of-file marker",     /* CSYS_REASON_LINE_LINE_END */
    "the line is a statement of one value",                     /* CSYS_REASON_LINE_ONE */
    "the line begins with no keyword of many lines",            /* CSYS_REASON_LINE_KEYWORD */
    "the path is empty",                                        /* CSYS_REASON_PATH_EMPTY */
    "the path begins or ends with a blank",                     /* CSYS_REASON_PATH_BLANK */
    "the path holds ';'",                                       /* CSYS_REASON_PATH_SEMICOLON */
    "the path holds a CR, an LF or the end-of-file marker",     /* CSYS_REASON_PATH_LINE_END */
    "the anchor is empty",                                      /* CSYS_REASON_ANCHOR_EMPTY */
    "the anchor begins or ends with a blank",                   /* CSYS_REASON_ANCHOR_BLANK */
    "the anchor holds ';'",                                     /* CSYS_REASON_ANCHOR_SEMICOLON */
    "the anchor holds a CR, an LF or the end-of-file marker",   /* CSYS_REASON_ANCHOR_LINE_END */
    "the paths are missing",                                    /* CSYS_REASON_NO_PATHS */
    "the place in the list is none of the four",                /* CSYS_REASON_WHERE */
    "the position lies outside the text",                       /* CSYS_REASON_OUTSIDE */
    "the position begins no line",                              /* CSYS_REASON_MID_LINE */
};
#define C_REASONS (sizeof s_apszReasons / sizeof s_apszReasons[0])

PCSZ CsysReason(ULONG ulReason)
{
    return ulReason < C_REASONS ? s_apszReasons[ulReason] : "an unknown reason";
}

ULONG CsysSelectorReason(PCSZ pszKeyword, PCSZ pszKey)
{
    MATCHER match;

    return pszKeyword == NULL ? CSYS_REASON_NONE
                              : ResolveSelector(pszKeyword, pszKey, FALSE, &match);
}

ULONG CsysSplitSelector(PCSZ pszWord, BOOL fKey, PSZ pszKeyword, PCSZ *ppszKey)
{
    PCSZ pchEqual = fKey ? strchr(pszWord, '=') : NULL;
    size_t cchKeyword = pchEqual != NULL ? (size_t)(pchEqual - pszWord) : strlen(pszWord);
    CHAR szWord[CSYS_CCH_KEYWORD];
    long iRow = -1;

    pszKeyword[0] = '\0';
    *ppszKey = NULL;
    if (BeginsWithSetBlank(pszWord)) { /* SET NAME */
        strcpy(pszKeyword, "SET");
        *ppszKey = pszWord + 4;
        return CsysSelectorReason(pszKeyword, *ppszKey);
    }
    if (cchKeyword < sizeof szWord) {
        memcpy(szWord, pszWord, cchKeyword);
        szWord[cchKeyword] = '\0';
        iRow = FindKeyword(szWord);
    }
    if (iRow >= 0) { /* a keyword, and with fKey perhaps its key */
        strcpy(pszKeyword, s_aKeywords[iRow].pszKeyword);
        *ppszKey = pchEqual != NULL ? pchEqual + 1 : NULL;
        if (pchEqual != NULL && pchEqual[1] == '\0')
            return CSYS_REASON_KEY_EMPTY; /* KEYWORD= */
        if (pchEqual != NULL && HoldsLineEnd(pchEqual + 1, strlen(pchEqual + 1)))
            return CSYS_REASON_KEY_LINE_END; /* the key would be cut at it */
        return CsysSelectorReason(pszKeyword, *ppszKey);
    }
    if (pchEqual != NULL)
        return CSYS_REASON_NO_KEYWORD; /* KEYWORD=KEY of no keyword */
    strcpy(pszKeyword, "SET");         /* a SET name */
    *ppszKey = pszWord;
    return CsysSelectorReason(pszKeyword, *ppszKey);
}

/* ---- Edits ---- */

/* The count of a result, for the calls that give it through pcChanged. */
static APIRET Counted(APIRET rc, const CSYSRESULT *pResult, PULONG pcChanged)
{
    if (pcChanged != NULL)
        *pcChanged = pResult->cChanged;
    return rc;
}

/* Writes "SET NAME=" (NAME upper-cased) or "KEYWORD=" into pszOut (CSYS_CCH_PREFIX bytes). */
static void NewPrefix(const MATCHER *pMatch, PCSZ pszName, PSZ pszOut)
{
    if (pMatch->usKind == CSYS_KW_SET) {
        BuildAssignment(CSYS_SET, pszName, pszOut);
    } else {
        strcpy(pszOut, pMatch->pszKeyword);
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

/*
** Tells the spans of a new line of cchLine bytes put in at pszAt, where the
** text ended at offEnd before and at pchEnd after its end was readied: the
** line end readied before the marker and the line, in the text's order.
*/
static void NewLineSpans(SPANS *ps, PSZ pszFileBuff, size_t offEnd, PCSZ pchEnd, PCSZ pszAt,
                         size_t cchLine)
{
    size_t cbReady = (size_t)(pchEnd - pszFileBuff) - offEnd;

    if (ps->pfn == NULL)
        return;
    if (pszAt >= pszFileBuff + offEnd) { /* at the readied end */
        SpanAt(ps, pszFileBuff + offEnd, 0, cbReady);
        SpanAt(ps, pszAt, 0, cchLine);
    } else {
        SpanAt(ps, pszAt, 0, cchLine);
        SpanAt(ps, pszFileBuff + offEnd + cchLine, 0, cbReady);
    }
}

/* The offset of the text's end, for NewLineSpans; 0 when no span is told. */
static size_t EndForSpans(const SPANS *ps, PSZ pszFileBuff)
{
    return ps->pfn != NULL ? (size_t)(TextEnd(pszFileBuff) - pszFileBuff) : 0;
}

APIRET CsysSetStatementSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                             PSZ pszInsertAt, ULONG flOptions, PCSYSRESULT pResult,
                             PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    SPANS spans;
    MATCHER match;
    CHAR szPrefix[CSYS_CCH_PREFIX], szLastPrefix[CSYS_CCH_PREFIX];
    size_t cchValue;
    PSZ pszLine;
    ULONG ulReason;

    if (pszFileBuff == NULL)
        return Refuse(pResult, CSYS_REASON_NO_TEXT);
    if ((ulReason = ResolveSelector(pszKeyword, pszName, FALSE, &match)) != CSYS_REASON_NONE)
        return Refuse(pResult, ulReason);
    if (match.usKind != CSYS_KW_SET && match.usKind != CSYS_KW_ONE)
        return Refuse(pResult, CSYS_REASON_MANY);
    if (pszValue == NULL)
        return Refuse(pResult, CSYS_REASON_NO_VALUE);
    cchValue = strlen(pszValue);
    if (HoldsLineEnd(pszValue, cchValue))
        return Refuse(pResult, CSYS_REASON_VALUE_LINE_END);
    if (!IsNamedPlacement(pszInsertAt) && !IsPositionInText(pszFileBuff, pszInsertAt))
        return Refuse(pResult, CSYS_REASON_OUTSIDE);

    StartResult(pResult);
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);
    pszLine = match.usKind == CSYS_KW_SET ? CsysQuery(pszFileBuff, CSYS_SET, pszName, NULL)
                                          : FindLastLine(pszFileBuff, match.szPrefix);
    if (pszLine != NULL) {
        PSZ pchOld = ValueOf(pszLine);
        size_t cchOld = LineLength(pchOld);
        if (cchOld != cchValue || memcmp(pchOld, pszValue, cchValue) != 0) {
            Splice(pchOld, cchOld, pszValue, cchValue);
            SpanAt(&spans, pchOld, cchOld, cchValue);
            pResult->cChanged = 1;
        }
    } else {
        size_t offEnd = EndForSpans(&spans, pszFileBuff);
        /* the kind's line with no name: "SET =", or the keyword's own prefix */
        if (match.usKind == CSYS_KW_SET)
            BuildAssignment(CSYS_SET, NULL, szLastPrefix);
        else
            strcpy(szLastPrefix, match.szPrefix);
        NewPrefix(&match, pszName, szPrefix);
        pszLine = InsertionPoint(pszFileBuff, FindLastLine(pszFileBuff, szLastPrefix), pszInsertAt,
                                 flOptions);
        PCSZ pchEnd = spans.pfn != NULL ? TextEnd(pszFileBuff) : NULL;
        InsertLine(pszLine, szPrefix, pszValue, cchValue, flOptions);
        NewLineSpans(&spans, pszFileBuff, offEnd, pchEnd, pszLine,
                     strlen(szPrefix) + cchValue + strlen(NewlineText(flOptions)));
        pResult->cChanged = 1;
        pResult->fCreated = TRUE;
    }
    SpansDone(&spans);
    pResult->pszLine = pszLine;
    return NO_ERROR;
}

APIRET CsysSetStatementEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                          PSZ pszInsertAt, ULONG flOptions, PCSYSRESULT pResult)
{
    return CsysSetStatementSpans(pszFileBuff, pszKeyword, pszName, pszValue, pszInsertAt, flOptions,
                                 pResult, NULL, NULL);
}

APIRET CsysSetStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                        PSZ pszInsertAt, ULONG flOptions, PSZ *ppszLine, PULONG pcChanged)
{
    CSYSRESULT result;
    APIRET rc = CsysSetStatementEx(pszFileBuff, pszKeyword, pszName, pszValue, pszInsertAt,
                                   flOptions, &result);

    if (rc == NO_ERROR && ppszLine != NULL)
        *ppszLine = result.pszLine;
    return Counted(rc, &result, pcChanged);
}

/*
** Starts an edit of the lines that the keyword and key select: refuses a
** missing text or a selector the engine does not take, else starts *pResult
** and resolves *pMatch.
*/
static APIRET StartSelectedEdit(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, MATCHER *pMatch,
                                PCSYSRESULT pResult)
{
    ULONG ulReason;

    if (pszFileBuff == NULL)
        return Refuse(pResult, CSYS_REASON_NO_TEXT);
    if ((ulReason = ResolveSelector(pszKeyword, pszKey, FALSE, pMatch)) != CSYS_REASON_NONE)
        return Refuse(pResult, ulReason);
    StartResult(pResult);
    return NO_ERROR;
}

/* Drops the bytes from pch up to pchAfter out of the gathered text: one change more. */
static void DropSpan(GATHER *pg, PSZ pch, PSZ pchAfter, SPANS *ps, PCSYSRESULT pResult)
{
    KeepUpTo(pg, pch);
    DropUpTo(pg, pchAfter);
    SpanAt(ps, pg->pchOut, (size_t)(pchAfter - pch), 0);
    pResult->cChanged++;
}

/*
** Removal keeps the text between the lines it drops, in one pass: every
** line is read where it stood, ahead of the bytes kept so far.
*/
APIRET CsysRemoveStatementSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult,
                                PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    MATCHER match;
    GATHER gather;
    SPANS spans;
    PSZ psz;
    APIRET rc;

    if ((rc = StartSelectedEdit(pszFileBuff, pszKeyword, pszKey, &match, pResult)) != NO_ERROR)
        return rc;
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);
    StartGather(&gather, pszFileBuff, pszFileBuff);
    for (psz = FirstSelectedFrom(pszFileBuff, &match); psz != NULL;) {
        size_t cchLine = LineLength(psz);
        PSZ pchAfter = psz + cchLine + OwnLineEnd(psz + cchLine); /* a line start, or the end */
        DropSpan(&gather, psz, pchAfter, &spans, pResult);
        psz = FirstSelectedFrom(pchAfter, &match);
    }
    if (pResult->cChanged != 0)
        KeepRest(&gather);
    SpansDone(&spans);
    return NO_ERROR;
}

APIRET CsysRemoveStatementEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult)
{
    return CsysRemoveStatementSpans(pszFileBuff, pszKeyword, pszKey, pResult, NULL, NULL);
}

APIRET CsysRemoveStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged)
{
    CSYSRESULT result;
    return Counted(CsysRemoveStatementEx(pszFileBuff, pszKeyword, pszKey, &result), &result,
                   pcChanged);
}

/* The row of the many-of-a-kind keyword whose statement the line at pszLine is, or -1. */
static long LoadRowOf(PCSZ pszLine, MATCHER *pMatch)
{
    for (size_t i = 0; i < C_KEYWORDS; i++) {
        USHORT usKind = s_aKeywords[i].usKind;
        if (usKind != CSYS_KW_LOAD && usKind != CSYS_KW_DEVINFO)
            continue;
        ResolveSelector(s_aKeywords[i].pszKeyword, NULL, FALSE, pMatch);
        if (LineIsSelected(pszLine, pMatch))
            return (long)i;
    }
    return -1;
}

/* Why a line that is no line of many of a kind is refused by CsysLineAdd. */
static ULONG LineKindReason(PCSZ pszLine)
{
    MATCHER match;

    if (IsRemark(pszLine, NULL))
        return CSYS_REASON_REMARK;
    return ClassifyLine(pszLine, FALSE, &match) ? CSYS_REASON_LINE_ONE : CSYS_REASON_LINE_KEYWORD;
}

/* Whether pszAt begins a line of the text: its start, a byte after CR or LF, or its end. */
static BOOL BeginsLine(PSZ pszFileBuff, PSZ pszAt)
{
    return pszAt == pszFileBuff || IsNewline(pszAt[-1]) || pszAt == TextEnd(pszFileBuff);
}

APIRET CsysLineAddSpans(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions,
                        PCSYSRESULT pResult, PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    SPANS spans;
    size_t offEnd;
    MATCHER matchKeyword, matchKey;
    WALK walk;
    size_t cchLine, cchKey;
    PCSZ pchKey;
    PSZ pszLast, pszLastSame, pszAt;

    if (pszFileBuff == NULL)
        return Refuse(pResult, CSYS_REASON_NO_TEXT);
    if (pszLine == NULL)
        return Refuse(pResult, CSYS_REASON_NO_LINE);
    cchLine = strlen(pszLine);
    if (HoldsLineEnd(pszLine, cchLine))
        return Refuse(pResult, CSYS_REASON_LINE_LINE_END);
    if (IsRemark(pszLine, NULL) || LoadRowOf(pszLine, &matchKeyword) < 0)
        return Refuse(pResult, LineKindReason(pszLine));
    pchKey = KeyOf(matchKeyword.usKind, ValueOf((PSZ)pszLine), &cchKey);
    if (cchKey == 0)
        return Refuse(pResult, CSYS_REASON_KEY_EMPTY); /* a key that names every line */
    if (!IsNamedPlacement(pszInsertAt) && !IsPositionInText(pszFileBuff, pszInsertAt))
        return Refuse(pResult, CSYS_REASON_OUTSIDE);
    if (!IsNamedPlacement(pszInsertAt) && !BeginsLine(pszFileBuff, pszInsertAt))
        return Refuse(pResult, CSYS_REASON_MID_LINE);
    StartResult(pResult);
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);
    matchKey = matchKeyword;
    matchKey.pchKey = pchKey;
    matchKey.cchKey = cchKey;

    /* one walk over the keyword's lines: its last, and the last of the same key */
    WalkSelected(pszFileBuff, &matchKeyword, matchKey.pchKey, matchKey.cchKey, &walk);
    pszLast = walk.pszLast; /* of the keyword: the same key is its key alone */
    pszLastSame = walk.pszLastSame;
    if (pszLastSame != NULL) { /* the last line of the same key changes where it stands */
        size_t cchOld = LineLength(pszLastSame);
        if (cchOld != cchLine || memcmp(pszLastSame, pszLine, cchLine) != 0) {
            Splice(pszLastSame, cchOld, pszLine, cchLine);
            SpanAt(&spans, pszLastSame, cchOld, cchLine);
            SpansDone(&spans);
            pResult->cChanged = 1;
        }
        pResult->pszLine = pszLastSame;
        return NO_ERROR;
    }
    offEnd = EndForSpans(&spans, pszFileBuff);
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
    if (spans.pfn != NULL)
        NewLineSpans(&spans, pszFileBuff, offEnd, TextEnd(pszFileBuff), pszAt,
                     cchLine + strlen(NewlineText(flOptions)));
    InsertLine(pszAt, "", pszLine, cchLine, flOptions);
    SpansDone(&spans);
    pResult->cChanged = 1;
    pResult->fCreated = TRUE;
    pResult->pszLine = pszAt;
    return NO_ERROR;
}

APIRET CsysLineAddEx(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions,
                     PCSYSRESULT pResult)
{
    return CsysLineAddSpans(pszFileBuff, pszLine, pszInsertAt, flOptions, pResult, NULL, NULL);
}

APIRET CsysLineAdd(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions, PSZ *ppszLine,
                   PULONG pcChanged)
{
    CSYSRESULT result;
    APIRET rc = CsysLineAddEx(pszFileBuff, pszLine, pszInsertAt, flOptions, &result);

    if (rc == NO_ERROR && ppszLine != NULL)
        *ppszLine = result.pszLine;
    return Counted(rc, &result, pcChanged);
}

/*
** CsysRem knows its growth before it writes: a first pass counts the lines,
** the text from the first of them on is shifted up by four bytes a line,
** once, and a second pass puts "REM " before each line while it moves the
** text back down to meet it.  Each line is read in the shifted text, ahead
** of the bytes written so far.
*/
APIRET CsysRemSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult,
                    PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    SPANS spans;
    MATCHER match;
    GATHER gather;
    ULONG c = 0;
    PSZ psz, pszFirst;
    size_t cbGrowth;
    APIRET rc;

    if ((rc = StartSelectedEdit(pszFileBuff, pszKeyword, pszKey, &match, pResult)) != NO_ERROR)
        return rc;
    pszFirst = FirstSelectedFrom(pszFileBuff, &match);
    for (psz = pszFirst; psz != NULL; psz = FirstSelectedFrom(NextLine(psz), &match))
        c++;
    if (c == 0)
        return NO_ERROR;
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);
    cbGrowth = 4 * (size_t)c;
    memmove(pszFirst + cbGrowth, pszFirst, strlen(pszFirst) + 1);
    StartGather(&gather, pszFirst + cbGrowth, pszFirst);
    for (psz = pszFirst + cbGrowth; psz != NULL; psz = FirstSelectedFrom(NextLine(psz), &match)) {
        PSZ pch = psz;
        while (IsBlank(*pch))
            pch++;
        KeepUpTo(&gather, pch);
        SpanAt(&spans, gather.pchOut, 0, 4);
        PutBytes(&gather, "REM ", 4);
        psz = pch; /* the bytes before pch may be overwritten; the line goes on from pch */
    }
    KeepRest(&gather);
    SpansDone(&spans);
    pResult->cChanged = c;
    return NO_ERROR;
}

APIRET CsysRemEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult)
{
    return CsysRemSpans(pszFileBuff, pszKeyword, pszKey, pResult, NULL, NULL);
}

APIRET CsysRem(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged)
{
    CSYSRESULT result;
    return Counted(CsysRemEx(pszFileBuff, pszKeyword, pszKey, &result), &result, pcChanged);
}

/* Whether the line at pszLine remarks a statement that the matcher pv takes. */
static BOOL IsRemarkOfSelected(PCSZ pszLine, const void *pv)
{
    PCSZ pchStatement;

    return IsRemark(pszLine, &pchStatement) && !IsRemark(pchStatement, NULL) &&
           LineIsSelected(pchStatement, (const MATCHER *)pv);
}

/*
** Unrem drops "REM" and its blanks in one pass, as removal drops lines;
** a remark's line begins with REM, which the engine's search finds.
*/
APIRET CsysUnremSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult,
                      PCSYSSPANFN pfnSpan, PVOID pvUser)
{
    SPANS spans;
    MATCHER match;
    GATHER gather;
    PCSZ pchStatement;
    APIRET rc;

    if ((rc = StartSelectedEdit(pszFileBuff, pszKeyword, pszKey, &match, pResult)) != NO_ERROR)
        return rc;
    StartSpans(&spans, pszFileBuff, pfnSpan, pvUser);
    StartGather(&gather, pszFileBuff, pszFileBuff);
    for (PSZ psz = FindFirstLine(pszFileBuff, "REM", IsRemarkOfSelected, &match); psz != NULL;
         psz = FindFirstLine(NextLine(psz), "REM", IsRemarkOfSelected, &match)) {
        if (IsRemark(psz, &pchStatement)) {
            PSZ pchRem = psz;
            while (IsBlank(*pchRem))
                pchRem++;
            DropSpan(&gather, pchRem, (PSZ)pchStatement, &spans, pResult);
            psz = (PSZ)pchStatement; /* the line goes on from its statement */
        }
    }
    if (pResult->cChanged != 0)
        KeepRest(&gather);
    SpansDone(&spans);
    return NO_ERROR;
}

APIRET CsysUnremEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult)
{
    return CsysUnremSpans(pszFileBuff, pszKeyword, pszKey, pResult, NULL, NULL);
}

APIRET CsysUnrem(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged)
{
    CSYSRESULT result;
    return Counted(CsysUnremEx(pszFileBuff, pszKeyword, pszKey, &result), &result, pcChanged);
}
