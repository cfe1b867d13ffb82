/*
** The edits of the csys command: what each operand names, and each
** subcommand's edits as a thin layer over the engine (csys.h).
*/
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "csysrun.h"
#include "textrules.h"

/* ---- Selectors and operands ---- */

#define CCH_SHOWN 72

/* The first cch bytes of a word as a message quotes them: cut after 64 bytes. */
static PCSZ Shown(PSZ pszOut, const CHAR *pch, size_t cch)
{
    snprintf(pszOut, CCH_SHOWN, "%.*s%s", (int)(cch < 64 ? cch : 64), pch, cch > 64 ? "..." : "");
    return pszOut;
}

/* Copies cch bytes and a NUL into szOut of cbOut bytes; false when they do not fit. */
static bool CopyWord(PSZ szOut, size_t cbOut, const CHAR *pch, size_t cch)
{
    if (cch >= cbOut)
        return false;
    memcpy(szOut, pch, cch);
    szOut[cch] = '\0';
    return true;
}

static bool IsManyOfAKind(USHORT usKind)
{
    return usKind == CSYS_KW_LOAD || usKind == CSYS_KW_DEVINFO;
}

PCSZ ParseSelector(PCSZ pszWord, size_t cchWord, BOOL fKey, SELECTOR *ps)
{
    CHAR szWord[CSYS_CCH_WORK];
    PCSZ pchEqual = fKey ? (PCSZ)memchr(pszWord, '=', cchWord) : NULL, pszFault;

    memset(ps, 0, sizeof *ps);
    if (cchWord > 4 && strncasecmp(pszWord, "SET ", 4) == 0) { /* SET NAME */
        if (!CopyWord(szWord, sizeof szWord, pszWord + 4, cchWord - 4))
            return "is longer than 58 bytes";
        if ((pszFault = NameFault(szWord)) != NULL)
            return pszFault;
        ps->usKind = CSYS_KW_SET;
        strcpy(ps->szKeyword, "SET");
        strcpy(ps->szKey, szWord);
        return NULL;
    }
    size_t cchName = pchEqual != NULL ? (size_t)(pchEqual - pszWord) : cchWord;
    if (!CopyWord(szWord, sizeof szWord, pszWord, cchName))
        return "is longer than 58 bytes";
    ps->usKind = CsysKeywordKind(szWord);
    if (pchEqual != NULL) { /* KEYWORD=KEY */
        if (!IsManyOfAKind(ps->usKind))
            return ps->usKind == CSYS_KW_NONE
                       ? "holds '=' (KEYWORD=FILE-NAME takes a keyword of many lines, as DEVICE)"
                       : "holds '=' (only a keyword of many lines, as DEVICE, takes a key)";
        size_t cchKey = cchWord - cchName - 1;
        if (cchKey == 0)
            return "has an empty key after '='";
        if (!CopyWord(ps->szKey, sizeof ps->szKey, pchEqual + 1, cchKey))
            return "has a key longer than 1021 bytes";
        if (strchr(ps->szKey, '\r') != NULL || strchr(ps->szKey, '\n') != NULL ||
            strchr(ps->szKey, TEXT_EOF_MARK) != NULL)
            return "has a key with a line end or the end-of-file marker";
    } else if (ps->usKind == CSYS_KW_REM) {
        return "is a remark, not a statement";
    } else if (ps->usKind == CSYS_KW_SET) {
        return "needs a name after it: SET NAME";
    } else if (ps->usKind == CSYS_KW_NONE) { /* a SET name */
        if ((pszFault = NameFault(szWord)) != NULL)
            return pszFault;
        strcpy(ps->szKeyword, "SET");
        strcpy(ps->szKey, szWord);
        ps->usKind = CSYS_KW_SET;
        return NULL;
    }
    for (size_t i = 0; i <= cchName && i < sizeof ps->szKeyword; i++)
        ps->szKeyword[i] = ToUpper(szWord[i]);
    return NULL;
}

/* Why the word cannot be a path of a list, or NULL. */
static PCSZ PathFault(PCSZ pszPath)
{
    PCSZ pszFault = HelpPathFault(pszPath);

    if (pszFault == NULL && (IsBlank(pszPath[0]) || IsBlank(pszPath[strlen(pszPath) - 1])))
        pszFault = "begins or ends with a blank";
    return pszFault;
}

/* The keyword of a line given to line-add: its bytes before '=', less blanks around them. */
static size_t LineKeyword(PCSZ pszLine, PCSZ *ppchKeyword)
{
    PCSZ pch = pszLine + strspn(pszLine, " \t"), pchEqual = strchr(pch, '=');
    size_t cch = pchEqual != NULL ? (size_t)(pchEqual - pch) : strlen(pch);

    while (cch > 0 && IsBlank(pch[cch - 1]))
        cch--;
    *ppchKeyword = pch;
    return cch;
}

/* Checks one operand; reports its fault.  iOperand counts from 0 after FILE. */
static bool OperandFits(const CSYSARGS *pa, int iOperand)
{
    CHAR szShown[CCH_SHOWN];
    PCSZ pszWord = pa->ppszOperands[iOperand], pszFault = NULL, pszNoun = "the name";
    size_t cchWord = strlen(pszWord);
    SELECTOR sel;

    switch (pa->usCommand) {
    case CSYSCMD_SET: {
        size_t cchName = (size_t)(strchr(pszWord, '=') - pszWord);
        pszFault = ParseSelector(pszWord, cchName, FALSE, &sel);
        if (pszFault == NULL && IsManyOfAKind(sel.usKind)) {
            Report(pa->pszFile, "%s is a line of many of a kind: add it with line-add",
                   sel.szKeyword);
            return false;
        }
        if (pszFault != NULL) {
            cchWord = cchName;
        } else if ((pszFault = ValueFault(pszWord + cchName + 1)) != NULL) {
            Report(pa->pszFile, "the value of %s %s", Shown(szShown, pszWord, cchName), pszFault);
            return false;
        }
        break;
    }
    case CSYSCMD_GET:
    case CSYSCMD_UNSET:
    case CSYSCMD_REM:
    case CSYSCMD_UNREM:
        pszFault = ParseSelector(pszWord, cchWord, TRUE, &sel);
        break;
    case CSYSCMD_LINE_REMOVE:
        pszNoun = "the line";
        pszFault = ParseSelector(pszWord, cchWord, TRUE, &sel);
        if (pszFault == NULL && (!IsManyOfAKind(sel.usKind) || sel.szKey[0] == '\0'))
            pszFault = "is no KEYWORD=FILE-NAME of a line of many of a kind (as DEVICE)";
        break;
    case CSYSCMD_LINE_ADD: {
        PCSZ pchKeyword;
        size_t cchKeyword = LineKeyword(pszWord, &pchKeyword);
        CHAR szKeyword[CSYS_CCH_KEYWORD] = "";
        pszNoun = "the line";
        if ((pszFault = ValueFault(pszWord)) != NULL)
            break;
        CopyWord(szKeyword, sizeof szKeyword, pchKeyword, cchKeyword);
        USHORT usKind = CsysKeywordKind(szKeyword);
        if (usKind == CSYS_KW_ONE || usKind == CSYS_KW_SET)
            pszFault = "is a statement of one value: give it to set";
        else if (!IsManyOfAKind(usKind))
            pszFault = "begins with no keyword of many lines (as DEVICE, BASEDEV, RUN)";
        break;
    }
    case CSYSCMD_PATH_ADD:
    case CSYSCMD_PATH_REMOVE:
        if (iOperand == 0) {
            pszNoun = "the list";
            pszFault = ParseSelector(pszWord, cchWord, FALSE, &sel);
            if (pszFault == NULL && sel.usKind != CSYS_KW_SET &&
                strcmp(sel.szKeyword, "LIBPATH") != 0)
                pszFault = "is no path list: LIBPATH or a SET name";
            break;
        }
        /* fall through */
    default: /* help-add */
        pszNoun = "the path";
        pszFault = PathFault(pszWord);
        break;
    }
    if (pszFault != NULL)
        Report(pa->pszFile, "%s \"%s\" %s", pszNoun, Shown(szShown, pszWord, cchWord), pszFault);
    return pszFault == NULL;
}

bool OperandsFit(const CSYSARGS *pa)
{
    CHAR szShown[CCH_SHOWN];
    PCSZ pszFault;

    if (pa->pszAtPath != NULL && (pszFault = PathFault(pa->pszAtPath)) != NULL) {
        Report(pa->pszFile, "the path \"%s\" of --at %s",
               Shown(szShown, pa->pszAtPath, strlen(pa->pszAtPath)), pszFault);
        return false;
    }
    for (int i = 0; i < pa->cOperands; i++)
        if (!OperandFits(pa, i))
            return false;
    return true;
}

/* ---- The edits ---- */

/* Makes room in the text for an edit that adds cb bytes; false, reported, when there is none. */
static bool RoomForEdit(CONFIGFILE *pcf, const CSYSARGS *pa, size_t cb)
{
    if (cb <= 0xFFFFFFFFu && ReserveBuffer(pcf, (ULONG)cb) == NO_ERROR)
        return true;
    Report(pa->pszFile, "%s", pcf->szReason[0] != '\0' ? pcf->szReason : "out of memory");
    return false;
}

/* The byte after the line at pch and its own line end (CR LF, CR or LF). */
static PSZ AfterLine(PSZ pch)
{
    pch += LineLength(pch);
    if (pch[0] == '\r')
        pch++;
    if (pch[0] == '\n')
        pch++;
    return pch;
}

/*
** Where set and line-add put the statements they create.  The first goes
** where the placement says; each later one right after the one created
** before it, so that they stand together in the order given.  offAnchor
** is that place once known (-1 before), moved along with edits before it.
*/
typedef struct _PLACE {
    PSZ pszPlace;   /* the engine's placement while offAnchor < 0 */
    LONG offAnchor; /* where the next created statement goes */
    bool fChain;    /* whether a created statement moves the anchor */
} PLACE;

/* The place of --at; false, reported, for a line beyond the text. */
static bool StartPlace(const CSYSARGS *pa, PCSZ pszText, PLACE *pp)
{
    static PSZ const apszPlace[] = {CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST, CSYS_AFTER_LAST};
    USHORT usAt = pa->usAt;

    pp->offAnchor = -1;
    pp->fChain = true;
    if (usAt == CSYSCMD_AT_NONE) { /* a line goes after its kind's last, a SET at the end */
        usAt = pa->usCommand == CSYSCMD_LINE_ADD ? CSYSCMD_AT_AFTER_LAST : CSYSCMD_AT_END;
        pp->fChain = pa->usCommand != CSYSCMD_LINE_ADD;
    }
    if (usAt != CSYSCMD_AT_LINE) {
        pp->pszPlace = apszPlace[usAt];
        return true;
    }
    ULONG cLines;
    pp->pszPlace = CSYS_AT_END;
    pp->offAnchor = LineOffset(pszText, pa->ulLine, &cLines);
    if (pp->offAnchor < 0) {
        Report(pa->pszFile, "--at line:%lu: the text has %lu lines", (unsigned long)pa->ulLine,
               (unsigned long)cLines);
        return false;
    }
    if (pszText + pp->offAnchor == TextEnd((PSZ)pszText))
        pp->offAnchor = -1; /* the end of the text, readied as for end */
    return true;
}

static PSZ PlaceIn(const PLACE *pp, PSZ pszText)
{
    return pp->offAnchor >= 0 ? pszText + pp->offAnchor : pp->pszPlace;
}

/* After an edit of the statement now at pszLine: fCreated, or cbBefore the text's length. */
static void MovePlace(PLACE *pp, PSZ pszText, PSZ pszLine, bool fCreated, size_t cbBefore)
{
    if (fCreated && pp->fChain)
        pp->offAnchor = (LONG)(AfterLine(pszLine) - pszText);
    else if (pp->offAnchor >= 0 && pszLine < pszText + pp->offAnchor)
        pp->offAnchor += (LONG)(strlen(pszText) - cbBefore);
}

/* The engine's refusal of an operand, reported. */
static bool Refused(const CSYSARGS *pa, PCSZ pszWhat, PCSZ pszWord)
{
    CHAR szShown[CCH_SHOWN];

    Report(pa->pszFile, "the engine refused to %s \"%s\"", pszWhat,
           Shown(szShown, pszWord, strlen(pszWord)));
    return false;
}

/*
** The edit distance of two words ignoring case, a swap of two neighbours
** counting one (the optimal string alignment distance); both at most
** CSYS_CCH_KEYWORD bytes long, else their length's difference.
*/
static size_t Distance(PCSZ psz1, PCSZ psz2)
{
    size_t cch1 = strlen(psz1), cch2 = strlen(psz2), aRow[3][CSYS_CCH_KEYWORD + 1];

    if (cch1 > CSYS_CCH_KEYWORD || cch2 > CSYS_CCH_KEYWORD)
        return cch1 > cch2 ? cch1 - cch2 : cch2 - cch1;
    for (size_t j = 0; j <= cch2; j++)
        aRow[0][j] = j;
    for (size_t i = 1; i <= cch1; i++) {
        size_t *pPrior = aRow[(i + 1) % 3], *pLast = aRow[(i + 2) % 3], *pRow = aRow[i % 3];
        pRow[0] = i;
        for (size_t j = 1; j <= cch2; j++) {
            bool fSame = ToUpper(psz1[i - 1]) == ToUpper(psz2[j - 1]);
            size_t cBest = pLast[j - 1] + !fSame;
            if (pLast[j] + 1 < cBest)
                cBest = pLast[j] + 1;
            if (pRow[j - 1] + 1 < cBest)
                cBest = pRow[j - 1] + 1;
            if (i > 1 && j > 1 && ToUpper(psz1[i - 1]) == ToUpper(psz2[j - 2]) &&
                ToUpper(psz1[i - 2]) == ToUpper(psz2[j - 1]) && pPrior[j - 2] + 1 < cBest)
                cBest = pPrior[j - 2] + 1;
            pRow[j] = cBest;
        }
    }
    return aRow[cch1 % 3][cch2];
}

/*
** The keyword of the table that NAME, no keyword itself, most likely
** misspells: within one edit of a name of 4 to 8 bytes, two of a longer
** one (a name of 3 bytes or fewer is never taken for one; LOCPATH, two
** from LIBPATH, is a variable of its own), the first of the closest; NULL
** when none is that close.
*/
static PCSZ MisspeltKeyword(PCSZ pszName)
{
    size_t cchName = strlen(pszName), cMost = cchName < 4 ? 0 : cchName < 9 ? 1 : 2;
    PCSZ pszKeyword, pszBest = NULL;
    USHORT usKind;

    for (ULONG i = 0; cMost > 0 && (pszKeyword = CsysKeywordAt(i, &usKind)) != NULL; i++) {
        size_t cEdits = usKind == CSYS_KW_SET || usKind == CSYS_KW_REM
                            ? cMost + 1
                            : Distance(pszName, pszKeyword);
        if (cEdits <= cMost && cEdits > 0) {
            pszBest = pszKeyword;
            cMost = cEdits - (cEdits > 1); /* a closer one after it wins; an equal one does not */
            if (cEdits == 1)
                break;
        }
    }
    return pszBest;
}

/*
** Whether a SET statement of NAME may be created: not with --strict, and
** not without "SET " before a NAME that misspells a keyword; reported.
** The caller knows that the text holds no SET statement of NAME.
*/
static bool MayCreateSet(const CSYSARGS *pa, PCSZ pszWord, PCSZ pszName)
{
    CHAR szShown[CCH_SHOWN];
    PCSZ pszKeyword;

    if ((pa->flOptions & CSYSCMD_STRICT) != 0) {
        Report(pa->pszFile, "there is no SET statement of %s (--strict creates none)",
               Shown(szShown, pszName, strlen(pszName)));
        return false;
    }
    if (strncasecmp(pszWord, "SET ", 4) == 0 || (pszKeyword = MisspeltKeyword(pszName)) == NULL)
        return true;
    Report(pa->pszFile, "did you mean %s? (write SET %s=... to make a SET variable)", pszKeyword,
           Shown(szShown, pszName, strlen(pszName)));
    return false;
}

/* set: each NAME=VALUE, SET or a one-value keyword. */
static bool EditSet(CONFIGFILE *pcf, const CSYSARGS *pa, ULONG flNewline)
{
    PLACE place;
    SELECTOR sel;

    if (!StartPlace(pa, pcf->pszText, &place))
        return false;
    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i], pszValue = strchr(pszWord, '=') + 1;
        ParseSelector(pszWord, (size_t)(pszValue - 1 - pszWord), FALSE, &sel);
        PCSZ pszName = sel.usKind == CSYS_KW_SET ? sel.szKey : NULL;
        if (!RoomForEdit(
                pcf, pa,
                CSYS_CB_SET_GROWTH(strlen(sel.szKey) + strlen(sel.szKeyword), strlen(pszValue))))
            return false;
        PSZ pszText = pcf->pszText, pszLine = NULL;
        size_t cbBefore = strlen(pszText);
        bool fCreated = CsysFindStatement(pszText, sel.szKeyword, pszName, NULL) == NULL;
        if (fCreated && pszName != NULL && !MayCreateSet(pa, pszWord, pszName))
            return false;
        if (CsysSetStatement(pszText, sel.szKeyword, pszName, pszValue, PlaceIn(&place, pszText),
                             flNewline, &pszLine, NULL) != NO_ERROR)
            return Refused(pa, "set", pszWord);
        MovePlace(&place, pszText, pszLine, fCreated, cbBefore);
    }
    return true;
}

/* line-add: each KEYWORD=VALUE line. */
static bool EditLineAdd(CONFIGFILE *pcf, const CSYSARGS *pa, ULONG flNewline)
{
    PLACE place;

    if (!StartPlace(pa, pcf->pszText, &place))
        return false;
    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszLine = pa->ppszOperands[i], pchKeyword;
        CHAR szKeyword[CSYS_CCH_KEYWORD] = "";
        size_t cchKeyword = LineKeyword(pszLine, &pchKeyword);
        CopyWord(szKeyword, sizeof szKeyword, pchKeyword, cchKeyword);
        if (!RoomForEdit(pcf, pa, CSYS_CB_LINE_GROWTH(strlen(pszLine))))
            return false;
        PSZ pszText = pcf->pszText, pszNew = NULL;
        size_t cbBefore = strlen(pszText);
        ULONG cBefore = CsysCountStatements(pszText, szKeyword, NULL);
        if (CsysLineAdd(pszText, pszLine, PlaceIn(&place, pszText), flNewline, &pszNew, NULL) !=
            NO_ERROR)
            return Refused(pa, "add the line", pszLine);
        MovePlace(&place, pszText, pszNew, CsysCountStatements(pszText, szKeyword, NULL) > cBefore,
                  cbBefore);
    }
    return true;
}

/* path-add and help-add: every PATH in one call, in the order given. */
static bool EditPathAdd(CONFIGFILE *pcf, const CSYSARGS *pa, ULONG flNewline)
{
    static const USHORT ausWhere[] = {
        CSYS_PATH_AT_END, CSYS_PATH_AT_START, 0, 0, 0, CSYS_PATH_BEFORE,
        CSYS_PATH_AFTER,  CSYS_PATH_AT_END};
    bool fHelp = pa->usCommand == CSYSCMD_HELP_ADD;
    PCSZ const *apszPaths = pa->ppszOperands + (fHelp ? 0 : 1);
    ULONG cPaths = (ULONG)(pa->cOperands - (fHelp ? 0 : 1));
    size_t cchPaths = 0;
    SELECTOR sel;

    if (fHelp) {
        strcpy(sel.szKeyword, "SET");
        strcpy(sel.szKey, "HELP");
        sel.usKind = CSYS_KW_SET;
    } else {
        ParseSelector(pa->ppszOperands[0], strlen(pa->ppszOperands[0]), FALSE, &sel);
    }
    for (ULONG i = 0; i < cPaths; i++)
        cchPaths += strlen(apszPaths[i]);
    PCSZ pszName = sel.usKind == CSYS_KW_SET ? sel.szKey : NULL;
    if (pszName != NULL && CsysFindStatement(pcf->pszText, "SET", pszName, NULL) == NULL &&
        !MayCreateSet(pa, fHelp ? "SET HELP" : pa->ppszOperands[0], pszName))
        return false;
    if (!RoomForEdit(pcf, pa,
                     CSYS_CB_PATH_GROWTH(pszName != NULL ? strlen(pszName) : 7, cchPaths, cPaths)))
        return false;
    if (CsysPathAdd(pcf->pszText, sel.szKeyword, pszName, apszPaths, cPaths, ausWhere[pa->usAt],
                    pa->pszAtPath, flNewline, NULL) != NO_ERROR)
        return Refused(pa, "add to the list", fHelp ? "HELP" : pa->ppszOperands[0]);
    return true;
}

/* path-remove: each PATH from the list. */
static bool EditPathRemove(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    SELECTOR sel;

    ParseSelector(pa->ppszOperands[0], strlen(pa->ppszOperands[0]), FALSE, &sel);
    PCSZ pszName = sel.usKind == CSYS_KW_SET ? sel.szKey : NULL;
    for (int i = 1; i < pa->cOperands; i++)
        if (CsysPathRemove(pcf->pszText, sel.szKeyword, pszName, pa->ppszOperands[i], NULL) !=
            NO_ERROR)
            return Refused(pa, "remove from the list", pa->ppszOperands[i]);
    return true;
}

/* unset, line-remove, rem and unrem: each selector. */
static bool EditEach(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    SELECTOR sel;

    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i];
        ParseSelector(pszWord, strlen(pszWord), TRUE, &sel);
        PCSZ pszKey = sel.szKey[0] != '\0' ? sel.szKey : NULL;
        APIRET rc;
        switch (pa->usCommand) {
        case CSYSCMD_REM:
            if (!RoomForEdit(pcf, pa,
                             CSYS_CB_REM_GROWTH(
                                 (size_t)CsysCountStatements(pcf->pszText, sel.szKeyword, pszKey))))
                return false;
            rc = CsysRem(pcf->pszText, sel.szKeyword, pszKey, NULL);
            break;
        case CSYSCMD_UNREM:
            rc = CsysUnrem(pcf->pszText, sel.szKeyword, pszKey, NULL);
            break;
        default:
            rc = CsysRemoveStatement(pcf->pszText, sel.szKeyword, pszKey, NULL);
            break;
        }
        if (rc != NO_ERROR)
            return Refused(pa,
                           pa->usCommand == CSYSCMD_REM     ? "remark"
                           : pa->usCommand == CSYSCMD_UNREM ? "unremark"
                                                            : "remove",
                           pszWord);
    }
    return true;
}

bool EditText(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    ULONG flNewline = CsysNewlineOf(pcf->pszText); /* new lines end as the file's do */

    switch (pa->usCommand) {
    case CSYSCMD_SET:
        return EditSet(pcf, pa, flNewline);
    case CSYSCMD_LINE_ADD:
        return EditLineAdd(pcf, pa, flNewline);
    case CSYSCMD_PATH_ADD:
    case CSYSCMD_HELP_ADD:
        return EditPathAdd(pcf, pa, flNewline);
    case CSYSCMD_PATH_REMOVE:
        return EditPathRemove(pcf, pa);
    default:
        return EditEach(pcf, pa);
    }
}
