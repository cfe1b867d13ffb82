/*
** The edits of the csys command: what each operand names, and each
** subcommand's edits as a thin layer over the engine (csys.h).
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static bool IsManyOfAKind(USHORT usKind)
{
    return usKind == CSYS_KW_LOAD || usKind == CSYS_KW_DEVINFO;
}

ULONG ParseSelector(PCSZ pszWord, BOOL fKey, NAMED *pn)
{
    ULONG ulReason = CsysSplitSelector(pszWord, fKey, pn->szKeyword, &pn->pszKey);

    pn->usKind = CsysKeywordKind(pn->szKeyword);
    return ulReason;
}

/*
** The engine's refusal of the operand (cchWord bytes at pchWord), reported
** with the engine's reason; false.
*/
static bool ReportRefusal(const CSYSARGS *pa, const CHAR *pchWord, size_t cchWord, ULONG ulReason)
{
    CHAR szShown[CCH_SHOWN];
    PCSZ pszHint = "";

    if (ulReason == CSYS_REASON_MANY)
        pszHint = ": add it with line-add";
    else if (ulReason == CSYS_REASON_LINE_ONE)
        pszHint = ": give it to set";
    else if (ulReason == CSYS_REASON_PATH_SEMICOLON || ulReason == CSYS_REASON_ANCHOR_SEMICOLON)
        pszHint = " (give each path as a word of its own)";
    Report(pa->pszFile, "\"%s\": %s%s", Shown(szShown, pchWord, cchWord), CsysReason(ulReason),
           pszHint);
    return false;
}

/* Checks the selector of one operand; reports the engine's reason.  iOperand counts from 0. */
static bool OperandFits(const CSYSARGS *pa, int iOperand)
{
    PCSZ pszWord = pa->ppszOperands[iOperand];
    size_t cchShown = strlen(pszWord);
    NAMED named;
    ULONG ulReason = CSYS_REASON_NONE;

    switch (pa->usCommand) {
    case CSYSCMD_SET: {
        size_t cchName = (size_t)(strchr(pszWord, '=') - pszWord);
        PSZ pszName = strndup(pszWord, cchName);
        cchShown = cchName;
        if (pszName == NULL) {
            Report(pa->pszFile, "out of memory");
            return false;
        }
        ulReason = ParseSelector(pszName, FALSE, &named);
        free(pszName);
        if (ulReason == CSYS_REASON_NONE && IsManyOfAKind(named.usKind))
            ulReason = CSYS_REASON_MANY;
        break;
    }
    case CSYSCMD_GET:
    case CSYSCMD_UNSET:
    case CSYSCMD_REM:
    case CSYSCMD_UNREM:
        ulReason = ParseSelector(pszWord, TRUE, &named);
        break;
    case CSYSCMD_LINE_REMOVE:
        ulReason = ParseSelector(pszWord, TRUE, &named);
        if (ulReason == CSYS_REASON_NONE &&
            (!IsManyOfAKind(named.usKind) || named.pszKey == NULL)) {
            CHAR szShown[CCH_SHOWN];
            Report(pa->pszFile,
                   "\"%s\" is no KEYWORD=FILE-NAME of a line of many of a kind (as DEVICE)",
                   Shown(szShown, pszWord, strlen(pszWord)));
            return false;
        }
        break;
    case CSYSCMD_PATH_ADD:
    case CSYSCMD_PATH_REMOVE:
        if (iOperand == 0)
            ulReason = ParseSelector(pszWord, FALSE, &named);
        break;
    default: /* line-add, help-add and the paths: the engine judges them as it edits */
        break;
    }
    return ulReason == CSYS_REASON_NONE || ReportRefusal(pa, pszWord, cchShown, ulReason);
}

bool OperandsFit(const CSYSARGS *pa)
{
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

/* The text's length before an edit, when the place needs it to follow the edit; else 0. */
static size_t LengthForPlace(const PLACE *pp, PCSZ pszText)
{
    return pp->offAnchor >= 0 ? strlen(pszText) : 0;
}

/*
** After an edit of the statement now at pszLine: fCreated, or cbBefore the
** text's length (LengthForPlace).
*/
static void MovePlace(PLACE *pp, PSZ pszText, PSZ pszLine, bool fCreated, size_t cbBefore)
{
    if (fCreated && pp->fChain)
        pp->offAnchor = (LONG)(AfterLine(pszLine) - pszText);
    else if (pp->offAnchor >= 0 && pszLine < pszText + pp->offAnchor)
        pp->offAnchor += (LONG)(strlen(pszText) - cbBefore);
}

#define CCH_DISTANCE 260 /* the longest word Distance measures */

/*
** The edit distance of two words (cch1 bytes at pch1, cch2 at pch2)
** ignoring case, a swap of two neighbours counting one (the optimal string
** alignment distance); both at most CCH_DISTANCE bytes long, else their
** length's difference.
*/
static size_t DistanceOf(const CHAR *pch1, size_t cch1, const CHAR *pch2, size_t cch2)
{
    size_t aRow[3][CCH_DISTANCE + 1];

    if (cch1 > CCH_DISTANCE || cch2 > CCH_DISTANCE)
        return cch1 > cch2 ? cch1 - cch2 : cch2 - cch1;
    for (size_t j = 0; j <= cch2; j++)
        aRow[0][j] = j;
    for (size_t i = 1; i <= cch1; i++) {
        size_t *pPrior = aRow[(i + 1) % 3], *pLast = aRow[(i + 2) % 3], *pRow = aRow[i % 3];
        pRow[0] = i;
        for (size_t j = 1; j <= cch2; j++) {
            bool fSame = ToUpper(pch1[i - 1]) == ToUpper(pch2[j - 1]);
            size_t cBest = pLast[j - 1] + !fSame;
            if (pLast[j] + 1 < cBest)
                cBest = pLast[j] + 1;
            if (pRow[j - 1] + 1 < cBest)
                cBest = pRow[j - 1] + 1;
            if (i > 1 && j > 1 && ToUpper(pch1[i - 1]) == ToUpper(pch2[j - 2]) &&
                ToUpper(pch1[i - 2]) == ToUpper(pch2[j - 1]) && pPrior[j - 2] + 1 < cBest)
                cBest = pPrior[j - 2] + 1;
            pRow[j] = cBest;
        }
    }
    return aRow[cch1 % 3][cch2];
}

static size_t Distance(PCSZ psz1, PCSZ psz2)
{
    return DistanceOf(psz1, strlen(psz1), psz2, strlen(psz2));
}

/*
** A lower bound of Distance: each edit but a swap changes the count of at
** most two byte values (ignoring case) by one each, a swap none, so at
** least half the differences of the two words' counts are edits.
*/
static size_t FewestEdits(PCSZ psz1, PCSZ psz2)
{
    int acDiff[256] = {0};
    size_t cDiff = 0;

    for (PCSZ pch = psz1; *pch != '\0'; pch++)
        acDiff[(UCHAR)ToUpper(*pch)]++;
    for (PCSZ pch = psz2; *pch != '\0'; pch++)
        acDiff[(UCHAR)ToUpper(*pch)]--;
    PCSZ apsz[2] = {psz1, psz2};
    for (int i = 0; i < 2; i++) /* each value once: its count then cleared */
        for (PCSZ pch = apsz[i]; *pch != '\0'; pch++) {
            int &c = acDiff[(UCHAR)ToUpper(*pch)];
            cDiff += (size_t)(c < 0 ? -c : c);
            c = 0;
        }
    return (cDiff + 1) / 2;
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
        size_t cchKeyword = strlen(pszKeyword);
        /* the distance is never below the lengths' difference: a keyword too long or short is
           passed over without it */
        bool fFar = cchKeyword > cchName + cMost || cchName > cchKeyword + cMost ||
                    FewestEdits(pszName, pszKeyword) > cMost;
        size_t cEdits = usKind == CSYS_KW_SET || usKind == CSYS_KW_REM || fFar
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
** SET names of OS/2 and its tools that stand one edit from another name
** (DPATH from PATH, VIO_SVGA from VIO_VGA): never taken for a misspelling.
*/
static bool IsKnownSetName(PCSZ pszName)
{
    static PCSZ const apszKnown[] = {"PATH", "DPATH", "VIO_VGA", "VIO_SVGA"};

    for (size_t i = 0; i < sizeof apszKnown / sizeof apszKnown[0]; i++)
        if (Distance(pszName, apszKnown[i]) == 0)
            return true;
    return false;
}

/* The bytes of a name that are no digit: a name is taken for a misspelling from 4 of them. */
static size_t Letters(const CHAR *pch, size_t cch)
{
    size_t cLetters = 0;

    for (size_t i = 0; i < cch; i++)
        cLetters += pch[i] < '0' || pch[i] > '9';
    return cLetters;
}

/*
** Whether two names of a series are (R10, R11, R100, B100): either of
** fewer than 4 bytes other than digits, or the two differing in their
** digits alone.
*/
static bool OfASeries(const CHAR *pch1, size_t cch1, const CHAR *pch2, size_t cch2)
{
    const CHAR *pchEnd1 = pch1 + cch1, *pchEnd2 = pch2 + cch2;

    if (Letters(pch1, cch1) < 4 || Letters(pch2, cch2) < 4)
        return true;
    for (;; pch1++, pch2++) {
        while (pch1 < pchEnd1 && *pch1 >= '0' && *pch1 <= '9')
            pch1++;
        while (pch2 < pchEnd2 && *pch2 >= '0' && *pch2 <= '9')
            pch2++;
        if (pch1 == pchEnd1 || pch2 == pchEnd2)
            return pch1 == pchEnd1 && pch2 == pchEnd2;
        if (ToUpper(*pch1) != ToUpper(*pch2))
            return false;
    }
}

/*
** The SET statement of the text whose name NAME most likely misspells: one
** edit from it, NAME no known name (DPATH beside PATH) and the two not of
** a series (OfASeries); its line start, the statement into *pst, or NULL.
*/
static PSZ MisspeltSetName(PSZ pszText, PCSZ pszName, CSYSSTMT *pst)
{
    CHAR szHas[CSYS_MAX_NAME + 1];
    size_t cchName = strlen(pszName);
    PSZ pchEnd = TextEnd(pszText);

    if (IsKnownSetName(pszName))
        return NULL;
    /*
     * A quick look at each line ("SET", a blank, a name, '='), a name near
     * enough then asked of the engine: a walk of its statements would read
     * every line as it does, for each statement created.
     */
    for (PSZ pszLine = pszText, pszNext; pszLine < pchEnd; pszLine = pszNext) {
        pszNext = pszLine + strcspn(pszLine, "\r\n\x1a"); /* the library's search */
        pszNext += pszNext[0] == '\r' ? 1 + (pszNext[1] == '\n') : pszNext[0] == '\n';
        PCSZ pch = pszLine;
        while (IsBlank(*pch))
            pch++;
        if (ToUpper(pch[0]) != 'S' || ToUpper(pch[1]) != 'E' || ToUpper(pch[2]) != 'T' ||
            !IsBlank(pch[3]))
            continue;
        for (pch += 4; IsBlank(*pch); pch++)
            ;
        size_t cchHas = 0;
        while (pch[cchHas] != '=' && !IsLineEnd(pch[cchHas]))
            cchHas++;
        while (cchHas > 0 && IsBlank(pch[cchHas - 1]))
            cchHas--;
        if (cchHas + 1 < cchName || cchHas > cchName + 1 || cchHas > CSYS_MAX_NAME ||
            DistanceOf(pszName, cchName, pch, cchHas) != 1 ||
            OfASeries(pszName, cchName, pch, cchHas))
            continue;
        memcpy(szHas, pch, cchHas);
        szHas[cchHas] = '\0';
        PSZ pszFound = CsysFindStatement(pszText, "SET", szHas, pst);
        if (pszFound != NULL)
            return pszFound;
    }
    return NULL;
}

/*
** Whether a SET statement of NAME may be created: not with --strict, and
** not without "SET " before a NAME that misspells a keyword or a SET name
** the text has (fSetWritten: the operand said "SET NAME"); reported.  The
** caller knows that the text held no SET statement of NAME: the edit made
** one, now in pszText.
*/
static bool MayCreateSet(const CSYSARGS *pa, PSZ pszText, bool fSetWritten, PCSZ pszName)
{
    CHAR szShown[CCH_SHOWN], szHas[CCH_SHOWN];
    PCSZ pszKeyword;
    CSYSSTMT st;
    PSZ pszLine;

    if ((pa->flOptions & CSYSCMD_STRICT) != 0) {
        Report(pa->pszFile, "there is no SET statement of %s (--strict creates none)",
               Shown(szShown, pszName, strlen(pszName)));
        return false;
    }
    if (fSetWritten)
        return true;
    if ((pszKeyword = MisspeltKeyword(pszName)) != NULL) {
        Report(pa->pszFile, "did you mean %s? (write SET %s=... to make a SET variable)",
               pszKeyword, Shown(szShown, pszName, strlen(pszName)));
        return false;
    }
    if ((pszLine = MisspeltSetName(pszText, pszName, &st)) == NULL)
        return true;
    Shown(szHas, st.pchKey, st.cchKey);
    Report(pa->pszFile,
           "did you mean %s? (SET %s is at line %lu; write \"SET %s\" as the name to make SET %s)",
           szHas, szHas, (unsigned long)LineNumber(pszText, pszLine),
           Shown(szShown, pszName, strlen(pszName)), szShown);
    return false;
}

/* ---- What an edit that selects nothing names instead ---- */

/* The last part of a file name, as a selector's key counts it: after its last '\', '/' or ':'. */
static const CHAR *LastPart(const CHAR *pch, size_t *pcch)
{
    for (size_t i = *pcch; i-- > 0;)
        if (pch[i] == '\\' || pch[i] == '/' || pch[i] == ':') {
            *pcch -= i + 1;
            return pch + i + 1;
        }
    return pch;
}

#define FAR_OFF ((size_t)-1)

/*
** How far the key a line has (cchHas bytes at pchHas) is from the one
** wanted: 0 the same (ignoring case), 1 the wanted file name with an
** extension (DANIS506 for DANIS506.ADD), else 1 more than their edit
** distance when that is at most 2 (1 for a word of 3 bytes or fewer) and
** less than the wanted word's length; FAR_OFF when farther.  fFile: the
** keys are file names, counted by their last parts.
*/
static size_t FarOff(const CHAR *pchWant, size_t cchWant, const CHAR *pchHas, size_t cchHas,
                     bool fFile)
{
    if (fFile) {
        pchWant = LastPart(pchWant, &cchWant);
        pchHas = LastPart(pchHas, &cchHas);
    }
    size_t cMost = cchWant < 4 ? 1 : 2;
    if (fFile && cchHas > cchWant && pchHas[cchWant] == '.' &&
        DistanceOf(pchWant, cchWant, pchHas, cchWant) == 0)
        return 1;
    if (cchHas > cchWant + cMost || cchWant > cchHas + cMost)
        return FAR_OFF; /* the distance is never below the lengths' difference */
    size_t cEdits = DistanceOf(pchWant, cchWant, pchHas, cchHas);
    if (cEdits == 0)
        return 0;
    return cEdits <= cMost && cEdits < cchWant ? cEdits + 1 : FAR_OFF;
}

/* The line nearest to what an edit wanted: its start, how far off (FarOff), and as shown. */
typedef struct _NEAREST {
    PCSZ pszLine;
    size_t cFar;
    CHAR szShown[CCH_SHOWN + 8]; /* "SET NAME", "KEYWORD=KEY", "KEYWORD", REM before a remark */
} NEAREST;

/*
** Takes the statement st (of the line at pszLine) as the nearest when it is
** nearer than the one before: fExact, it counts only when its key is the
** one wanted (a line in the other state: remarked where an active one was
** wanted, or active where a remark was).  fRemark: the line is a remark.
*/
static void Consider(NEAREST *pn, PCSZ pszLine, const CSYSSTMT *pst, PCSZ pszKey, bool fExact,
                     bool fRemark)
{
    CHAR szKey[CCH_SHOWN];
    size_t cFar = pszKey == NULL ? 0
                                 : FarOff(pszKey, strlen(pszKey), pst->pchKey, pst->cchKey,
                                          pst->usKind == CSYS_KW_LOAD);

    if (cFar == FAR_OFF || (fExact && cFar != 0) || (!fExact && (pszKey == NULL || cFar == 0)))
        return; /* another of the same key or a keyword's line the edit passed over, as the
                   engine matches it: no line to point to */
    if (pn->pszLine != NULL && cFar >= pn->cFar)
        return;
    pn->pszLine = pszLine;
    pn->cFar = cFar;
    Shown(szKey, pst->pchKey, pst->cchKey);
    snprintf(pn->szShown, sizeof pn->szShown, "%s%s%s%s", fRemark ? "REM " : "", pst->pszKeyword,
             pst->usKind == CSYS_KW_SET ? " "
             : pst->cchKey != 0         ? "="
                                        : "",
             szKey);
}

/*
** The statement of the keyword after the line at pszAfter (NULL: from the
** first line on), as CsysNextStatement steps: a SET selector needs a name,
** so SET lines are taken from the walk of every statement.
*/
static PSZ NextOfKeyword(PSZ pszText, PSZ pszAfter, PCSZ pszKeyword, CSYSSTMT *pst)
{
    if (strcmp(pszKeyword, "SET") != 0)
        return CsysNextStatement(pszText, pszAfter, pszKeyword, NULL, pst);
    PSZ pszLine = pszAfter;
    while ((pszLine = CsysNextStatement(pszText, pszLine, NULL, NULL, pst)) != NULL &&
           pst->usKind != CSYS_KW_SET)
        ;
    return pszLine;
}

/*
** The remark at pszLine ("REM" and a blank, after blanks), its statement
** into *pst when it is one of the keyword's; false for any other line.
** szWork holds the statement's copy that *pst points into.
*/
static bool RemarkOf(PCSZ pszLine, PCSZ pszKeyword, PSZ szWork, size_t cbWork, CSYSSTMT *pst)
{
    PCSZ pch = pszLine;

    while (IsBlank(*pch))
        pch++;
    if (ToUpper(pch[0]) != 'R' || ToUpper(pch[1]) != 'E' || ToUpper(pch[2]) != 'M' ||
        !IsBlank(pch[3]))
        return false;
    for (pch += 3; IsBlank(*pch); pch++)
        ;
    size_t cch = LineLength(pch);
    if (cch >= cbWork)
        return false;
    memcpy(szWork, pch, cch);
    szWork[cch] = '\0';
    return NextOfKeyword(szWork, NULL, pszKeyword, pst) == szWork;
}

#define CCH_NEAREST (CCH_SHOWN + 48)

/*
** The line of the text nearest to the selector's (pn) statements, which
** the edit found none of, as "; ... is at line N" into pszOut (CCH_NEAREST
** bytes; empty when none is near): fRemarks, the edit wanted remarks
** (unrem).  Returns pszOut.
*/
static PCSZ NearestLine(PSZ pszText, const NAMED *pn, bool fRemarks, PSZ pszOut)
{
    CHAR szWork[1024];
    NEAREST nearest = {NULL, FAR_OFF, ""};
    CSYSSTMT st;

    pszOut[0] = '\0';
    for (PSZ pszLine = NextOfKeyword(pszText, NULL, pn->szKeyword, &st); pszLine != NULL;
         pszLine = NextOfKeyword(pszText, pszLine, pn->szKeyword, &st))
        Consider(&nearest, pszLine, &st, pn->pszKey, fRemarks, false);
    PCSZ pchEnd = TextEnd(pszText);
    for (PCSZ pszLine = pszText; pszLine < pchEnd; pszLine = AfterLine((PSZ)pszLine))
        if (RemarkOf(pszLine, pn->szKeyword, szWork, sizeof szWork, &st))
            Consider(&nearest, pszLine, &st, pn->pszKey, !fRemarks, true);
    if (nearest.pszLine != NULL)
        snprintf(pszOut, CCH_NEAREST, "; %s is at line %lu", nearest.szShown,
                 (unsigned long)LineNumber(pszText, nearest.pszLine));
    return pszOut;
}

/*
** That the edit selected nothing (pszWhat, then pszNearest), said; with
** --strict the edit is refused (false).
*/
static bool ReportNothing(const CSYSARGS *pa, PCSZ pszWhat, PCSZ pszNearest)
{
    bool fStrict = (pa->flOptions & CSYSCMD_STRICT) != 0;

    Report(pa->pszFile, "%s%s%s", pszWhat, pszNearest,
           fStrict ? " (--strict: nothing was written)" : "");
    return !fStrict;
}

/* What a selector names, as "no ..." says it: "BASEDEV line is X", "SET statement of X". */
static void NoneOf(const NAMED *pn, bool fRemarks, PSZ pszOut, size_t cbOut)
{
    CHAR szKey[CCH_SHOWN];
    PCSZ pszState = fRemarks ? "remarked " : "";

    if (pn->usKind == CSYS_KW_SET)
        snprintf(pszOut, cbOut, "no %sSET statement of %s", pszState,
                 Shown(szKey, pn->pszKey, strlen(pn->pszKey)));
    else if (pn->pszKey != NULL)
        snprintf(pszOut, cbOut, "no %s%s line is %s", pszState, pn->szKeyword,
                 Shown(szKey, pn->pszKey, strlen(pn->pszKey)));
    else
        snprintf(pszOut, cbOut, "no %s%s line", pszState, pn->szKeyword);
}

/* unset, line-remove, rem or unrem of a selector that matched nothing: said; false: refused. */
static bool SelectedNothing(const CSYSARGS *pa, PSZ pszText, const NAMED *pn)
{
    CHAR szWhat[CCH_SHOWN * 2], szNear[CCH_NEAREST];
    bool fRemarks = pa->usCommand == CSYSCMD_UNREM;

    NoneOf(pn, fRemarks, szWhat, sizeof szWhat);
    return ReportNothing(pa, szWhat, NearestLine(pszText, pn, fRemarks, szNear));
}

/*
** The element of the list (the value at pchValue, cchValue bytes) nearest
** to pszPath, into pszOut (CCH_SHOWN bytes, cut); false when none is near.
*/
static bool NearestElement(const CHAR *pchValue, size_t cchValue, PCSZ pszPath, PSZ pszOut)
{
    const CHAR *pchEnd = pchValue + cchValue, *pchBest = NULL;
    size_t cchPath = strlen(pszPath), cchBest = 0, cBest = FAR_OFF;

    if (cchPath > 1 && pszPath[cchPath - 1] == '\\' && pszPath[cchPath - 2] != ':')
        cchPath--; /* one trailing '\' is no part of the comparison */
    for (const CHAR *pch = pchValue; pch <= pchEnd;) {
        const CHAR *pchSemi = (const CHAR *)memchr(pch, ';', (size_t)(pchEnd - pch));
        const CHAR *pchNext = pchSemi != NULL ? pchSemi : pchEnd, *pchStart = pch;
        while (pchStart < pchNext && IsBlank(*pchStart))
            pchStart++;
        size_t cch = (size_t)(pchNext - pchStart);
        while (cch > 0 && IsBlank(pchStart[cch - 1]))
            cch--;
        size_t cchCompared = cch;
        if (cchCompared > 1 && pchStart[cch - 1] == '\\' && pchStart[cch - 2] != ':')
            cchCompared--;
        size_t cFar = cch == 0 ? FAR_OFF : FarOff(pszPath, cchPath, pchStart, cchCompared, false);
        if (cFar < cBest)
            pchBest = pchStart, cchBest = cch, cBest = cFar;
        pch = pchNext + 1;
    }
    if (pchBest != NULL)
        Shown(pszOut, pchBest, cchBest);
    return pchBest != NULL;
}

/* path-remove of a path no element matched: said with the nearest element; false: refused. */
static bool RemovedNothing(const CSYSARGS *pa, PSZ pszText, const NAMED *pn, PCSZ pszPath)
{
    CHAR szWhat[CCH_SHOWN * 3], szPath[CCH_SHOWN], szList[CCH_SHOWN], szNear[CCH_NEAREST];
    CSYSSTMT st;
    PSZ pszLine = CsysFindStatement(pszText, pn->szKeyword, pn->pszKey, &st);

    if (pszLine == NULL) {
        NoneOf(pn, false, szWhat, sizeof szWhat);
        return ReportNothing(pa, szWhat, NearestLine(pszText, pn, false, szNear));
    }
    if (pn->usKind == CSYS_KW_SET)
        snprintf(szList, sizeof szList, "SET %.*s", (int)(st.cchKey < 60 ? st.cchKey : 60),
                 st.pchKey);
    else
        snprintf(szList, sizeof szList, "%s", pn->szKeyword);
    snprintf(szWhat, sizeof szWhat, "no element of %s (line %lu) is %s", szList,
             (unsigned long)LineNumber(pszText, pszLine), Shown(szPath, pszPath, strlen(pszPath)));
    if (NearestElement(st.pchValue, st.cchValue, pszPath, szNear))
        snprintf(szWhat + strlen(szWhat), sizeof szWhat - strlen(szWhat), "; %s is", szNear);
    return ReportNothing(pa, szWhat, "");
}

/* Where the engine's edits report the spans they change (SetEditSpans). */
static PCSYSSPANFN pfnEditSpan;
static PVOID pvEditSpan;

void SetEditSpans(PCSYSSPANFN pfnSpan, PVOID pv)
{
    pfnEditSpan = pfnSpan;
    pvEditSpan = pv;
}

/* set: each NAME=VALUE, SET or a one-value keyword. */
static bool EditSet(CONFIGFILE *pcf, const CSYSARGS *pa, ULONG flNewline)
{
    PLACE place;
    NAMED named;
    CSYSRESULT result;

    if (!StartPlace(pa, pcf->pszText, &place))
        return false;
    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i], pszValue = strchr(pszWord, '=') + 1;
        size_t cchName = (size_t)(pszValue - 1 - pszWord);
        PSZ pszName = strndup(pszWord, cchName);
        if (pszName == NULL) {
            Report(pa->pszFile, "out of memory");
            return false;
        }
        ULONG ulReason = ParseSelector(pszName, FALSE, &named);
        PCSZ pszKey = named.usKind == CSYS_KW_SET ? named.pszKey : NULL;
        bool fSetWritten = pszKey != NULL && pszKey != pszName; /* "SET NAME": after "SET " */
        bool fFits = ulReason == CSYS_REASON_NONE &&
                     RoomForEdit(pcf, pa, CSYS_CB_SET_GROWTH(cchName, strlen(pszValue)));
        PSZ pszText = pcf->pszText;
        size_t cbBefore = LengthForPlace(&place, pszText);
        if (fFits && CsysSetStatementSpans(pszText, named.szKeyword, pszKey, pszValue,
                                           PlaceIn(&place, pszText), flNewline, &result,
                                           pfnEditSpan, pvEditSpan) != NO_ERROR)
            ulReason = result.ulReason;
        /* a SET statement it made may be one not to make: the text is then dropped whole */
        bool fRefused = ulReason == CSYS_REASON_NONE && fFits && result.fCreated &&
                        pszKey != NULL && !MayCreateSet(pa, pcf->pszText, fSetWritten, pszKey);
        free(pszName);
        if (fRefused)
            return false;
        if (ulReason != CSYS_REASON_NONE)
            return ReportRefusal(pa, pszWord,
                                 ulReason == CSYS_REASON_VALUE_LINE_END ? strlen(pszWord) : cchName,
                                 ulReason);
        if (!fFits)
            return false;
        MovePlace(&place, pszText, result.pszLine, result.fCreated, cbBefore);
    }
    return true;
}

/* line-add: each KEYWORD=VALUE line. */
static bool EditLineAdd(CONFIGFILE *pcf, const CSYSARGS *pa, ULONG flNewline)
{
    PLACE place;
    CSYSRESULT result;

    if (!StartPlace(pa, pcf->pszText, &place))
        return false;
    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszLine = pa->ppszOperands[i];
        if (!RoomForEdit(pcf, pa, CSYS_CB_LINE_GROWTH(strlen(pszLine))))
            return false;
        PSZ pszText = pcf->pszText;
        size_t cbBefore = LengthForPlace(&place, pszText);
        if (CsysLineAddSpans(pszText, pszLine, PlaceIn(&place, pszText), flNewline, &result,
                             pfnEditSpan, pvEditSpan) != NO_ERROR)
            return ReportRefusal(pa, pszLine, strlen(pszLine), result.ulReason);
        MovePlace(&place, pszText, result.pszLine, result.fCreated, cbBefore);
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
    NAMED named;
    CSYSRESULT result;
    ULONG ulReason = ParseSelector(fHelp ? "HELP" : pa->ppszOperands[0], FALSE, &named);

    if (ulReason != CSYS_REASON_NONE)
        return ReportRefusal(pa, pa->ppszOperands[0], strlen(pa->ppszOperands[0]), ulReason);
    for (ULONG i = 0; i < cPaths; i++)
        cchPaths += strlen(apszPaths[i]);
    PCSZ pszName = named.usKind == CSYS_KW_SET ? named.pszKey : NULL;
    if (!RoomForEdit(pcf, pa,
                     CSYS_CB_PATH_GROWTH(pszName != NULL ? strlen(pszName) : 7, cchPaths, cPaths)))
        return false;
    if (CsysPathAddSpans(pcf->pszText, named.szKeyword, pszName, apszPaths, cPaths,
                         ausWhere[pa->usAt], pa->pszAtPath, flNewline, &result, pfnEditSpan,
                         pvEditSpan) == NO_ERROR)
        return !result.fCreated || pszName == NULL || /* a statement made: may it be? */
               MayCreateSet(pa, pcf->pszText, fHelp || named.pszKey != pa->ppszOperands[0],
                            pszName);
    PCSZ pszWord =
        result.ulReason >= CSYS_REASON_PATH_EMPTY && result.ulReason <= CSYS_REASON_PATH_LINE_END
            ? apszPaths[result.iPath]
        : result.ulReason >= CSYS_REASON_ANCHOR_EMPTY &&
                result.ulReason <= CSYS_REASON_ANCHOR_LINE_END
            ? pa->pszAtPath
        : fHelp ? "HELP"
                : pa->ppszOperands[0];
    return ReportRefusal(pa, pszWord, strlen(pszWord), result.ulReason);
}

/* path-remove: each PATH from the list. */
static bool EditPathRemove(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    NAMED named;
    CSYSRESULT result;
    ULONG ulReason = ParseSelector(pa->ppszOperands[0], FALSE, &named);

    if (ulReason != CSYS_REASON_NONE)
        return ReportRefusal(pa, pa->ppszOperands[0], strlen(pa->ppszOperands[0]), ulReason);
    PCSZ pszName = named.usKind == CSYS_KW_SET ? named.pszKey : NULL;
    for (int i = 1; i < pa->cOperands; i++) {
        PCSZ pszPath = pa->ppszOperands[i];
        if (CsysPathRemoveSpans(pcf->pszText, named.szKeyword, pszName, pszPath, &result,
                                pfnEditSpan, pvEditSpan) != NO_ERROR)
            return ReportRefusal(
                pa, result.ulReason == CSYS_REASON_NO_LIST ? pa->ppszOperands[0] : pszPath,
                strlen(result.ulReason == CSYS_REASON_NO_LIST ? pa->ppszOperands[0] : pszPath),
                result.ulReason);
        if (result.cChanged == 0 && !RemovedNothing(pa, pcf->pszText, &named, pszPath))
            return false;
    }
    return true;
}

/* unset, line-remove, rem and unrem: each selector. */
static bool EditEach(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    NAMED named;
    CSYSRESULT result;

    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i];
        ULONG ulReason = ParseSelector(pszWord, TRUE, &named);
        APIRET rc = NO_ERROR;
        if (ulReason != CSYS_REASON_NONE)
            return ReportRefusal(pa, pszWord, strlen(pszWord), ulReason);
        switch (pa->usCommand) {
        case CSYSCMD_REM: /* the room: four bytes for each line it remarks */
            if (!RoomForEdit(pcf, pa,
                             CSYS_CB_REM_GROWTH((size_t)CsysCountStatements(
                                 pcf->pszText, named.szKeyword, named.pszKey))))
                return false;
            rc = CsysRemSpans(pcf->pszText, named.szKeyword, named.pszKey, &result, pfnEditSpan,
                              pvEditSpan);
            break;
        case CSYSCMD_UNREM:
            rc = CsysUnremSpans(pcf->pszText, named.szKeyword, named.pszKey, &result, pfnEditSpan,
                                pvEditSpan);
            break;
        default:
            rc = CsysRemoveStatementSpans(pcf->pszText, named.szKeyword, named.pszKey, &result,
                                          pfnEditSpan, pvEditSpan);
            break;
        }
        if (rc != NO_ERROR)
            return ReportRefusal(pa, pszWord, strlen(pszWord), result.ulReason);
        if (result.cChanged == 0 && !SelectedNothing(pa, pcf->pszText, &named))
            return false;
    }
    return true;
}

/*
** CsysNewlineOf for the reader's text, which holds its NUL: its first CR or
** marker found in one library search (the engine's call goes a byte at a
** time, as a caller's text may end at its marker with no NUL after it).
*/
static ULONG NewlineOfText(PCSZ pszText)
{
    return pszText[strcspn(pszText, "\r\x1a")] == '\r' ? CSYS_NL_CRLF : CSYS_NL_LF;
}

bool EditText(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    ULONG flNewline = NewlineOfText(pcf->pszText); /* new lines end as the file's do */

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
