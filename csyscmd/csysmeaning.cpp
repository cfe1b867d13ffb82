/*
** The meanings of edits (csysmeaning.h): noted before a path-add, a
** path-remove or a set, reverted through the engine's own edits.
*/
#include "csysmeaning.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "textrules.h"

/* An element's bytes as a list compares them: blanks around and one trailing '\' (not after ':')
 * aside. */
static const CHAR *Compared(const CHAR *pch, size_t cch, size_t *pcch)
{
    while (cch > 0 && IsBlank(pch[0]))
        pch++, cch--;
    while (cch > 0 && IsBlank(pch[cch - 1]))
        cch--;
    if (cch >= 2 && pch[cch - 1] == '\\' && pch[cch - 2] != ':')
        cch--;
    *pcch = cch;
    return pch;
}

/* Whether two elements are the same one, as the engine's lists match them (case aside). */
static bool SameElement(const CHAR *pchA, size_t cchA, const CHAR *pchB, size_t cchB)
{
    pchA = Compared(pchA, cchA, &cchA);
    pchB = Compared(pchB, cchB, &cchB);
    if (cchA != cchB)
        return false;
    for (size_t i = 0; i < cchA; i++)
        if (ToUpper(pchA[i]) != ToUpper(pchB[i]))
            return false;
    return true;
}

/* The element of cch bytes at pch, blanks around it aside. */
static const CHAR *Unblanked(const CHAR *pch, size_t cch, size_t *pcch)
{
    while (cch > 0 && IsBlank(pch[0]))
        pch++, cch--;
    while (cch > 0 && IsBlank(pch[cch - 1]))
        cch--;
    *pcch = cch;
    return pch;
}

/*
** Whether the list value of cch bytes at pch has an element that matches
** the cchPath bytes at pchPath; *ppchPrev, *pcchPrev: the element before
** the first such, blanks around it aside (NULL: it is the first), and
** *ppchThis, *pcchThis that element as it stands, blanks aside.
*/
static bool FindElement(const CHAR *pch, size_t cch, const CHAR *pchPath, size_t cchPath,
                        const CHAR **ppchPrev, size_t *pcchPrev, const CHAR **ppchThis,
                        size_t *pcchThis)
{
    const CHAR *pchEnd = pch + cch, *pchPrev = NULL;
    size_t cchPrev = 0;

    for (const CHAR *pchAt = pch; pchAt <= pchEnd;) {
        const CHAR *pchSemi = (const CHAR *)memchr(pchAt, ';', (size_t)(pchEnd - pchAt));
        const CHAR *pchNext = pchSemi != NULL ? pchSemi : pchEnd;
        size_t cchCompared;
        const CHAR *pchElement = Compared(pchAt, (size_t)(pchNext - pchAt), &cchCompared);
        if (cchCompared != 0) {
            if (SameElement(pchElement, cchCompared, pchPath, cchPath)) {
                *ppchPrev = pchPrev, *pcchPrev = cchPrev;
                *ppchThis = Unblanked(pchAt, (size_t)(pchNext - pchAt), pcchThis);
                return true;
            }
            pchPrev = Unblanked(pchAt, (size_t)(pchNext - pchAt), &cchPrev);
        }
        pchAt = pchNext + 1;
    }
    return false;
}

/* Whether the list value of cch bytes at pch has an element that matches the path. */
static bool HasElement(const CHAR *pch, size_t cch, const CHAR *pchPath, size_t cchPath)
{
    const CHAR *pchPrev, *pchThis;
    size_t cchPrev, cchThis;

    return FindElement(pch, cch, pchPath, cchPath, &pchPrev, &cchPrev, &pchThis, &cchThis);
}

/* The statement the selector word names, in engine terms; false when it names none. */
static bool Resolve(PCSZ pszWord, NAMED *pn, PCSZ *ppszKey)
{
    if (ParseSelector(pszWord, FALSE, pn) != CSYS_REASON_NONE)
        return false;
    *ppszKey = pn->usKind == CSYS_KW_SET ? pn->pszKey : NULL;
    return true;
}

/* The list's value in the text, or NULL when the list has no statement. */
static PSZ ListValue(PSZ pszText, PCSZ pszWord, ULONG *pcch)
{
    NAMED named;
    PCSZ pszKey;
    CSYSSTMT st;

    if (!Resolve(pszWord, &named, &pszKey) ||
        CsysFindStatement(pszText, named.szKeyword, pszKey, &st) == NULL)
        return NULL;
    *pcch = st.cchValue;
    return st.pchValue;
}

/* The value cch bytes at pch, trailing blanks aside. */
static size_t ValueLength(const CHAR *pch, size_t cch)
{
    while (cch > 0 && IsBlank(pch[cch - 1]))
        cch--;
    return cch;
}

static APIRET NotePathAdd(CHANGELIST *pl, ULONG iEdit, const CSYSARGS *pa, PSZ pszText)
{
    bool fHelp = pa->usCommand == CSYSCMD_HELP_ADD;
    PCSZ pszList = fHelp ? "HELP" : pa->ppszOperands[0];
    ULONG cchValue = 0;
    PSZ pchValue = ListValue(pszText, pszList, &cchValue);

    for (int i = fHelp ? 0 : 1; i < pa->cOperands; i++) {
        PCSZ pszPath = pa->ppszOperands[i];
        bool fThere = pchValue != NULL && HasElement(pchValue, cchValue, pszPath, strlen(pszPath));
        for (int j = fHelp ? 0 : 1; j < i && !fThere; j++) /* one the edit adds first */
            fThere = SameElement(pa->ppszOperands[j], strlen(pa->ppszOperands[j]), pszPath,
                                 strlen(pszPath));
        if (fThere)
            continue;
        /* old: "" when the list stood, none when the edit makes its statement */
        APIRET rc = NoteMeaning(pl, iEdit, MEANING_PATH_ADD, pszList, pszPath,
                                pchValue != NULL ? "" : NULL);
        if (rc != NO_ERROR)
            return rc;
    }
    return NO_ERROR;
}

static APIRET NotePathRemove(CHANGELIST *pl, ULONG iEdit, const CSYSARGS *pa, PSZ pszText)
{
    PCSZ pszList = pa->ppszOperands[0];
    ULONG cchValue = 0;
    PSZ pchValue = ListValue(pszText, pszList, &cchValue);

    for (int i = 1; pchValue != NULL && i < pa->cOperands; i++) {
        PCSZ pszPath = pa->ppszOperands[i];
        const CHAR *pchPrev, *pchThis;
        size_t cchPrev, cchThis;
        if (!FindElement(pchValue, cchValue, pszPath, strlen(pszPath), &pchPrev, &cchPrev, &pchThis,
                         &cchThis))
            continue;
        /* the element as it stood, which undo puts back */
        PSZ pszPrev = pchPrev != NULL ? strndup(pchPrev, cchPrev) : NULL;
        PSZ pszThis = strndup(pchThis, cchThis);
        APIRET rc = (pchPrev != NULL && pszPrev == NULL) || pszThis == NULL
                        ? ERROR_NOT_ENOUGH_MEMORY
                        : NoteMeaning(pl, iEdit, MEANING_PATH_REMOVE, pszList, pszThis, pszPrev);
        free(pszPrev);
        free(pszThis);
        if (rc != NO_ERROR)
            return rc;
    }
    return NO_ERROR;
}

static APIRET NoteSet(CHANGELIST *pl, ULONG iEdit, const CSYSARGS *pa, PSZ pszText)
{
    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i], pszEq = strchr(pszWord, '=');
        if (pszEq == NULL)
            continue;
        PSZ pszName = strndup(pszWord, (size_t)(pszEq - pszWord));
        if (pszName == NULL)
            return ERROR_NOT_ENOUGH_MEMORY;
        NAMED named;
        PCSZ pszKey;
        CSYSSTMT st;
        PSZ pszOld = NULL;
        bool fOld = Resolve(pszName, &named, &pszKey) &&
                    CsysFindStatement(pszText, named.szKeyword, pszKey, &st) != NULL;
        APIRET rc = NO_ERROR;
        if (fOld && (pszOld = strndup(st.pchValue, st.cchValue)) == NULL)
            rc = ERROR_NOT_ENOUGH_MEMORY;
        else if (!fOld || strcmp(pszOld, pszEq + 1) != 0) /* a value it changes */
            rc = NoteMeaning(pl, iEdit, MEANING_SET, pszName, pszEq + 1, pszOld);
        free(pszOld);
        free(pszName);
        if (rc != NO_ERROR)
            return rc;
    }
    return NO_ERROR;
}

APIRET NoteMeanings(CHANGELIST *pl, ULONG iEdit, const CSYSARGS *pa, PSZ pszText)
{
    switch (pa->usCommand) {
    case CSYSCMD_PATH_ADD:
    case CSYSCMD_HELP_ADD:
        return NotePathAdd(pl, iEdit, pa, pszText);
    case CSYSCMD_PATH_REMOVE:
        return NotePathRemove(pl, iEdit, pa, pszText);
    case CSYSCMD_SET:
        return NoteSet(pl, iEdit, pa, pszText);
    default:
        return NO_ERROR;
    }
}

BOOL HasMeaning(const CHANGELIST *pl, ULONG iEdit)
{
    for (ULONG i = 0; i < pl->cMeanings; i++)
        if (pl->aMeaning[i].iEdit == iEdit)
            return TRUE;
    return FALSE;
}

/* The three strings of a meaning, copied out of the pool, NUL-terminated. */
typedef struct _WORDS {
    PSZ pszSelect, pszValue, pszOld; /* pszOld NULL: none */
} WORDS;

/* cb bytes of the pool, which holds no NUL after them, as a string of their own (malloc). */
static PSZ PoolString(const CHANGELIST *pl, size_t off, size_t cb)
{
    PSZ psz = (PSZ)malloc(cb + 1);

    if (psz != NULL) {
        memcpy(psz, ChangeBytes(pl, off), cb);
        psz[cb] = '\0';
    }
    return psz;
}

static bool CopyWords(const CHANGELIST *pl, const MEANING *pm, WORDS *pw)
{
    pw->pszSelect = PoolString(pl, pm->offSelect, pm->cbSelect);
    pw->pszValue = PoolString(pl, pm->offValue, pm->cbValue);
    pw->pszOld = pm->fOld ? PoolString(pl, pm->offOld, pm->cbOld) : NULL;
    return pw->pszSelect != NULL && pw->pszValue != NULL && (!pm->fOld || pw->pszOld != NULL);
}

static void FreeWords(WORDS *pw)
{
    free(pw->pszSelect);
    free(pw->pszValue);
    free(pw->pszOld);
}

/* The outcome of one meaning reverted. */
#define MEANT_REVERTED 0
#define MEANT_ALREADY 1
#define MEANT_LEFT 2
#define MEANT_NO_MEMORY 3

/* Whether the value of cch bytes at pch is empty: blanks and ';' only. */
static bool EmptyList(const CHAR *pch, size_t cch)
{
    for (size_t i = 0; i < cch; i++)
        if (!IsBlank(pch[i]) && pch[i] != ';')
            return false;
    return true;
}

static int RevertPathAdd(CONFIGFILE *pcf, const WORDS *pw)
{
    NAMED named;
    PCSZ pszKey;
    CSYSRESULT result;
    ULONG cchValue;
    PSZ pchValue = ListValue(pcf->pszText, pw->pszSelect, &cchValue);

    if (pchValue == NULL || !HasElement(pchValue, cchValue, pw->pszValue, strlen(pw->pszValue)))
        return MEANT_ALREADY; /* the element is gone: the list stays as it is */
    if (!Resolve(pw->pszSelect, &named, &pszKey) ||
        CsysPathRemoveEx(pcf->pszText, named.szKeyword, pszKey, pw->pszValue, &result) != NO_ERROR)
        return MEANT_LEFT;
    /* a statement the edit made, left with no element: it goes too */
    if (pw->pszOld == NULL &&
        (pchValue = ListValue(pcf->pszText, pw->pszSelect, &cchValue)) != NULL &&
        EmptyList(pchValue, cchValue))
        CsysRemoveStatementEx(pcf->pszText, named.szKeyword, pszKey, &result);
    return MEANT_REVERTED;
}

static int RevertPathRemove(CONFIGFILE *pcf, const WORDS *pw)
{
    NAMED named;
    PCSZ pszKey;
    CSYSRESULT result;
    ULONG cchValue;
    PSZ pchValue = ListValue(pcf->pszText, pw->pszSelect, &cchValue);

    if (pchValue == NULL || !Resolve(pw->pszSelect, &named, &pszKey))
        return MEANT_LEFT; /* the list is gone */
    size_t cchPath = strlen(pw->pszValue);
    if (HasElement(pchValue, cchValue, pw->pszValue, cchPath))
        return MEANT_ALREADY;
    USHORT usWhere = pw->pszOld == NULL ? CSYS_PATH_AT_START : CSYS_PATH_AFTER;
    if (pw->pszOld != NULL && !HasElement(pchValue, cchValue, pw->pszOld, strlen(pw->pszOld)))
        usWhere = CSYS_PATH_AT_END;
    size_t cchName = pszKey != NULL ? strlen(pszKey) : 7;
    if (ReserveBuffer(pcf, (ULONG)CSYS_CB_PATH_GROWTH(cchName, cchPath, 1)) != NO_ERROR)
        return MEANT_NO_MEMORY;
    PCSZ apszPaths[1] = {pw->pszValue};
    ULONG flNewline = CsysNewlineOf(pcf->pszText);
    if (CsysPathAddEx(pcf->pszText, named.szKeyword, pszKey, apszPaths, 1, usWhere, pw->pszOld,
                      flNewline, &result) != NO_ERROR)
        return MEANT_LEFT;
    return MEANT_REVERTED;
}

/*
** fOurs: an earlier edit of the record created the statement, so that its
** absence is the journal reverted already.
*/
static int RevertSet(CONFIGFILE *pcf, const WORDS *pw, bool fOurs)
{
    NAMED named;
    PCSZ pszKey;
    CSYSSTMT st;
    CSYSRESULT result;

    if (!Resolve(pw->pszSelect, &named, &pszKey))
        return MEANT_LEFT;
    if (CsysFindStatement(pcf->pszText, named.szKeyword, pszKey, &st) == NULL)
        return pw->pszOld == NULL || fOurs ? MEANT_ALREADY : MEANT_LEFT;
    size_t cch = ValueLength(st.pchValue, st.cchValue);
    if (pw->pszOld != NULL && cch == ValueLength(pw->pszOld, strlen(pw->pszOld)) &&
        memcmp(st.pchValue, pw->pszOld, cch) == 0)
        return MEANT_ALREADY;
    if (cch != ValueLength(pw->pszValue, strlen(pw->pszValue)) ||
        memcmp(st.pchValue, pw->pszValue, cch) != 0)
        return MEANT_LEFT; /* set to another value since: not ours to change */
    if (pw->pszOld == NULL)
        return CsysRemoveStatementEx(pcf->pszText, named.szKeyword, pszKey, &result) == NO_ERROR
                   ? MEANT_REVERTED
                   : MEANT_LEFT;
    size_t cchName = pszKey != NULL ? strlen(pszKey) : strlen(named.szKeyword);
    if (ReserveBuffer(pcf, (ULONG)CSYS_CB_SET_GROWTH(cchName, strlen(pw->pszOld))) != NO_ERROR)
        return MEANT_NO_MEMORY;
    if (CsysSetStatementEx(pcf->pszText, named.szKeyword, pszKey, pw->pszOld, CSYS_AT_END,
                           CsysNewlineOf(pcf->pszText), &result) != NO_ERROR)
        return MEANT_LEFT;
    return MEANT_REVERTED;
}

/* Whether a set before meaning iMeaning created the statement that meaning sets. */
static bool CreatedBefore(const CHANGELIST *pl, ULONG iMeaning)
{
    const MEANING *pm = &pl->aMeaning[iMeaning];

    for (ULONG i = 0; i < iMeaning; i++) {
        const MEANING *p = &pl->aMeaning[i];
        if (p->usKind == MEANING_SET && !p->fOld && p->iEdit < pm->iEdit &&
            p->cbSelect == pm->cbSelect &&
            strncasecmp(ChangeBytes(pl, p->offSelect), ChangeBytes(pl, pm->offSelect),
                        pm->cbSelect) == 0)
            return true;
    }
    return false;
}

APIRET RevertMeanings(CONFIGFILE *pcf, const CHANGELIST *pl, ULONG iEdit, ULONG *pcLeft,
                      ULONG *pcReverted)
{
    *pcLeft = 0;
    *pcReverted = 0;
    for (ULONG i = pl->cMeanings; i-- > 0;) {
        const MEANING *pm = &pl->aMeaning[i];
        if (pm->iEdit != iEdit)
            continue;
        WORDS w;
        if (!CopyWords(pl, pm, &w)) {
            FreeWords(&w);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        int iOutcome = pm->usKind == MEANING_PATH_ADD ? RevertPathAdd(pcf, &w)
                       : pm->usKind == MEANING_PATH_REMOVE
                           ? RevertPathRemove(pcf, &w)
                           : RevertSet(pcf, &w, CreatedBefore(pl, i));
        FreeWords(&w);
        if (iOutcome == MEANT_NO_MEMORY)
            return ERROR_NOT_ENOUGH_MEMORY;
        *pcLeft += iOutcome == MEANT_LEFT;
        *pcReverted += iOutcome == MEANT_ALREADY;
    }
    return NO_ERROR;
}

/*
** Whether the Old lines of change iChange are the New ones of an earlier
** change of the record (a line the journal's first run added that a later
** run took out again) that no longer stand anywhere in the text: the
** journal is reverted there already.
*/
static bool MadeBefore(PCSZ pszText, const CHANGELIST *pl, ULONG iChange)
{
    const CHANGE *pc = &pl->aChange[iChange];
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld);

    if (pc->cbOld == 0)
        return false;
    for (ULONG j = 0; j < iChange; j++) {
        const CHANGE *p = &pl->aChange[j];
        if (p->iEdit < pc->iEdit && p->cbNew == pc->cbOld &&
            memcmp(ChangeBytes(pl, p->offNew), pchOld, pc->cbOld) == 0)
            return !LinesStandAnywhere(pszText, pchOld, pc->cbOld);
    }
    return false;
}

/*
** The text as undo reverts it: pcf's block with a gap in it, the text's
** bytes from cbHead on (cbSuffix of them) at the block's end, and a NUL at
** cbHead.  A change is reverted at the gap, the gap moving back to the one
** before: undo moves the bytes between two changes, not all after each.
** Closed (cbSuffix 0), it is pcf's text as it stands.
*/
typedef struct _GAPTEXT {
    CONFIGFILE *pcf;
    size_t cbHead, cbSuffix;
    size_t cbEnd; /* the text's end: its first 0x1A, else its length */
    size_t cCr;   /* the CRs before the end: CsysNewlineOf's answer */
    PCHAR pchScratch; /* a change's bytes put back, made before they go in */
    size_t cbScratch;
} GAPTEXT;

static size_t CountCr(const CHAR *pch, size_t cb)
{
    size_t c = 0;

    for (const CHAR *p = pch; (p = (const CHAR *)memchr(p, '\r', cb - (size_t)(p - pch))) != NULL;
         p++)
        c++;
    return c;
}

/* The gap made anew for pcf's text as it stands (closed). */
static void GapOpen(GAPTEXT *pg, CONFIGFILE *pcf)
{
    size_t cbText = strlen(pcf->pszText);
    const CHAR *pchMark = (const CHAR *)memchr(pcf->pszText, 0x1a, cbText);

    pg->pcf = pcf;
    pg->cbHead = cbText;
    pg->cbSuffix = 0;
    pg->cbEnd = pchMark != NULL ? (size_t)(pchMark - pcf->pszText) : cbText;
    pg->cCr = CountCr(pcf->pszText, pg->cbEnd);
}

static PCHAR GapSuffix(const GAPTEXT *pg)
{
    return pg->pcf->pszText + pg->pcf->cbRoom - pg->cbSuffix;
}

/* The text whole again in pcf, NUL-terminated. */
static void GapClose(GAPTEXT *pg)
{
    memmove(pg->pcf->pszText + pg->cbHead, GapSuffix(pg), pg->cbSuffix);
    pg->cbHead += pg->cbSuffix;
    pg->cbSuffix = 0;
    pg->pcf->pszText[pg->cbHead] = '\0';
}

/* The gap moved to off of the text (or to its end). */
static void GapMove(GAPTEXT *pg, size_t off)
{
    PSZ psz = pg->pcf->pszText;

    if (off < pg->cbHead) {
        size_t cb = pg->cbHead - off;
        memmove(GapSuffix(pg) - cb, psz + off, cb);
        pg->cbSuffix += cb;
        pg->cbHead = off;
    } else if (off > pg->cbHead) {
        size_t cb = off - pg->cbHead < pg->cbSuffix ? off - pg->cbHead : pg->cbSuffix;
        memmove(psz + pg->cbHead, GapSuffix(pg), cb);
        pg->cbSuffix -= cb;
        pg->cbHead += cb;
    }
    psz[pg->cbHead] = '\0';
}

/* Room for cb bytes more in the gap, beside its NUL.  False: out of memory. */
static bool GapRoom(GAPTEXT *pg, size_t cb)
{
    CONFIGFILE *pcf = pg->pcf;
    size_t cbNeed = pg->cbHead + 1 + cb + pg->cbSuffix;

    if (cbNeed <= pcf->cbRoom)
        return true;
    size_t cbRoom = 2 * (size_t)pcf->cbRoom > cbNeed ? 2 * (size_t)pcf->cbRoom : cbNeed;
    if (cbRoom > 0xFFFFFFFFu)
        cbRoom = cbNeed;
    PSZ psz;
    if (cbRoom > 0xFFFFFFFFu || (psz = (PSZ)realloc(pcf->pszText, cbRoom)) == NULL)
        return false;
    memmove(psz + cbRoom - pg->cbSuffix, psz + pcf->cbRoom - pg->cbSuffix, pg->cbSuffix);
    pcf->pszText = psz;
    pcf->cbRoom = (ULONG)cbRoom;
    return true;
}

/* Whether cLines whole lines, each with its line end, begin within cb bytes at pch. */
static bool HasLines(const CHAR *pch, size_t cb, ULONG cLines)
{
    for (size_t off = 0; cLines > 0; cLines--) {
        size_t cbLine = TextLineSpan(pch + off, cb - off);
        if (cbLine == 0 || !TextEndsLine(pch + off, cbLine) || off + cbLine >= cb)
            return false;
        off += cbLine;
    }
    return true;
}

/*
** The text before the gap made to hold cLines whole lines from off on, as
** the whole text has them, or to reach past its end: what ProbeLines and
** RevertedLines read of it then is the whole text's.
*/
static void GapShow(GAPTEXT *pg, size_t off, ULONG cLines)
{
    for (size_t cbMore = 1;; cbMore *= 2) {
        if (pg->cbSuffix == 0 || pg->cbHead > pg->cbEnd ||
            (off < pg->cbHead && HasLines(pg->pcf->pszText + off, pg->cbHead - off, cLines)))
            return;
        GapMove(pg, pg->cbHead + cbMore);
    }
}

#define GAP_FAST 0   /* the change reverted at the gap */
#define GAP_SLOW 1   /* not where it stood: for the whole text's look */
#define GAP_MEMORY 2 /* out of memory */

/*
** Change iChange reverted at the gap when it stands where it stood, every
** line around it matching (what FindLines would find first and take).
*/
static int GapRevert(GAPTEXT *pg, const CHANGELIST *pl, ULONG iChange, const UNDODRIFT *pd)
{
    const CHANGE *pc = &pl->aChange[iChange];
    long long llProbe = (long long)pc->offText + pd->lBytes;
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld);

    if (llProbe < 0 || (size_t)llProbe > pg->cbEnd || memchr(pchOld, '\0', pc->cbOld) != NULL ||
        memchr(pchOld, 0x1a, pc->cbOld) != NULL)
        return GAP_SLOW;
    size_t off = (size_t)llProbe, cbRoom = RevertRoom(pl, iChange);
    /* New's lines, one it may have taken since, three after and the one the look ends at */
    GapShow(pg, off, RecordCountLines(ChangeBytes(pl, pc->offNew), pc->cbNew) + 6);
    PSZ psz = pg->pcf->pszText;
    size_t cbEnd = pg->cbEnd < pg->cbHead ? pg->cbEnd : pg->cbHead;
    LINESFOUND found;
    if (ProbeLines(psz, cbEnd, pl, iChange, pd, &found) < 0)
        return GAP_SLOW;
    if (cbRoom > pg->cbScratch) {
        PCHAR pch = (PCHAR)realloc(pg->pchScratch, cbRoom);
        if (pch == NULL)
            return GAP_MEMORY;
        pg->pchScratch = pch;
        pg->cbScratch = cbRoom;
    }
    size_t cbGone, cbIns = RevertedLines(psz, cbEnd, pg->cCr > 0 ? CSYS_NL_CRLF : CSYS_NL_LF, pl,
                                         iChange, (LONG)off, &found, pg->pchScratch, &cbGone);
    if (!GapRoom(pg, cbIns))
        return GAP_MEMORY;
    GapMove(pg, off + cbGone);
    pg->cCr = pg->cCr - CountCr(pg->pcf->pszText + off, cbGone) + CountCr(pg->pchScratch, cbIns);
    pg->cbEnd = pg->cbEnd - cbGone + cbIns;
    pg->cbHead = off;
    memcpy(GapSuffix(pg) - cbIns, pg->pchScratch, cbIns);
    pg->cbSuffix += cbIns;
    pg->pcf->pszText[pg->cbHead] = '\0';
    return GAP_FAST;
}

APIRET UndoRecord(CONFIGFILE *pcf, const CHANGELIST *pl, PFNUNDOSTEP pfnStep, PVOID pv,
                  ULONG *aiLeft, ULONG *pcLeft, ULONG *pcAlready)
{
    UNDODRIFT drift = {0, 0};
    ULONG iMeant = (ULONG)-1; /* the edit last reverted by its meanings */
    GAPTEXT gap = {pcf, 0, 0, 0, 0, NULL, 0};
    bool fOpen = false; /* the gap open: pcf's text is the gap's */
    APIRET rc = NO_ERROR;

    *pcLeft = 0;
    *pcAlready = 0;
    for (ULONG i = pl->cChanges; i-- > 0;) {
        ULONG iEdit = pl->aChange[i].iEdit;
        if (iEdit == iMeant) /* its meanings reverted the whole edit */
            continue;
        if (pfnStep != NULL &&
            !pfnStep(pv, pcf, fOpen ? gap.cbHead + gap.cbSuffix : strlen(pcf->pszText), i)) {
            rc = ERROR_INVALID_PARAMETER;
            break;
        }
        if (!fOpen) {
            GapOpen(&gap, pcf);
            fOpen = true;
        }
        int iGap = GapRevert(&gap, pl, i, &drift);
        if (iGap == GAP_MEMORY) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        if (iGap == GAP_FAST)
            continue;
        GapClose(&gap);
        fOpen = false;
        if (ReserveBuffer(pcf, (ULONG)RevertRoom(pl, i)) != NO_ERROR) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        LINESFOUND found;
        LONG off = FindLines(pcf->pszText, pl, i, &drift, &found);
        if (off >= 0) {
            if (!RevertFound(pcf->pszText, pl, i, off, &found)) {
                rc = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            continue;
        }
        ULONG cLeft, cAlready;
        if (HasMeaning(pl, iEdit)) { /* its lines changed since: by what it meant */
            rc = RevertMeanings(pcf, pl, iEdit, &cLeft, &cAlready);
            if (rc != NO_ERROR)
                break;
            iMeant = iEdit;
            *pcAlready += cAlready;
            if (cLeft > 0)
                aiLeft[(*pcLeft)++] = i;
        } else if (pl->ulVersion >= 2 &&
                   (ChangeReverted(pcf->pszText, pl, i) || MadeBefore(pcf->pszText, pl, i))) {
            (*pcAlready)++;
        } else {
            aiLeft[(*pcLeft)++] = i;
        }
    }
    if (fOpen)
        GapClose(&gap);
    free(gap.pchScratch);
    return rc;
}
