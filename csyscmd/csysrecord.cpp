/*
** The record of a run's changes (csysrecord.h): made from the texts
** before and after each edit, found again and reverted.  csysjson.cpp
** writes and reads it as the undo record and reports it as --json.
*/
#include "csysrecord.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "csys.h"
#include "csyscmd.h"
#include "textrules.h"

/* ---- Memory ---- */

VOID InitChanges(CHANGELIST *pl)
{
    memset(pl, 0, sizeof *pl);
    pl->ulVersion = CSYSRECORD_VERSION;
}

VOID FreeChanges(CHANGELIST *pl)
{
    free(pl->aMeaning);
    free(pl->aEdit);
    free(pl->aChange);
    free(pl->pchPool);
    InitChanges(pl);
}

VOID ResetChanges(CHANGELIST *pl)
{
    pl->cEdits = 0;
    pl->cChanges = 0;
    pl->cMeanings = 0;
    pl->cbPool = 0;
    pl->fFile = FALSE;
    pl->ulVersion = CSYSRECORD_VERSION;
}

/* Makes room for one more of cbItem bytes in *ppv of *pcMax; false without memory. */
bool RecordGrow(PVOID *ppv, ULONG cItems, ULONG *pcMax, size_t cbItem)
{
    if (cItems < *pcMax)
        return true;
    ULONG cMax = *pcMax != 0 ? *pcMax * 2 : 16;
    PVOID pv = realloc(*ppv, (size_t)cMax * cbItem);
    if (pv == NULL)
        return false;
    *ppv = pv;
    *pcMax = cMax;
    return true;
}

/* Appends the change to the list.  False without memory. */
bool RecordAppendChange(CHANGELIST *pl, const CHANGE *pc)
{
    if (!RecordGrow((PVOID *)&pl->aChange, pl->cChanges, &pl->cMaxChanges, sizeof *pl->aChange))
        return false;
    pl->aChange[pl->cChanges++] = *pc;
    return true;
}

/* Copies cb bytes into the pool; *poff receives where.  False without memory. */
bool RecordPool(CHANGELIST *pl, const CHAR *pch, size_t cb, size_t *poff)
{
    if (pl->cbPool + cb > pl->cbMaxPool) {
        size_t cbMax = pl->cbMaxPool != 0 ? pl->cbMaxPool : 4096;
        while (cbMax < pl->cbPool + cb)
            cbMax *= 2;
        PCHAR pchNew = (PCHAR)realloc(pl->pchPool, cbMax);
        if (pchNew == NULL)
            return false;
        pl->pchPool = pchNew;
        pl->cbMaxPool = cbMax;
    }
    if (cb != 0)
        memcpy(pl->pchPool + pl->cbPool, pch, cb);
    *poff = pl->cbPool;
    pl->cbPool += cb;
    return true;
}

APIRET NoteEdit(CHANGELIST *pl, ULONG ulScriptLine, const CHAR *pch, size_t cb)
{
    size_t off;

    if (!RecordGrow((PVOID *)&pl->aEdit, pl->cEdits, &pl->cMaxEdits, sizeof *pl->aEdit) ||
        !RecordPool(pl, pch, cb, &off))
        return ERROR_NOT_ENOUGH_MEMORY;
    EDITNOTE *pe = &pl->aEdit[pl->cEdits++];
    pe->ulScriptLine = ulScriptLine;
    pe->offText = off;
    pe->cbText = cb;
    return NO_ERROR;
}

/* Copies a string into the pool (NULL: none, *pf FALSE).  False without memory. */
static bool PoolString(CHANGELIST *pl, PCSZ psz, size_t *poff, size_t *pcb, BOOL *pf)
{
    if (pf != NULL)
        *pf = psz != NULL;
    *pcb = psz != NULL ? strlen(psz) : 0;
    return RecordPool(pl, psz, *pcb, poff);
}

APIRET NoteMeaning(CHANGELIST *pl, ULONG iEdit, USHORT usKind, PCSZ pszSelect, PCSZ pszValue,
                   PCSZ pszOld)
{
    MEANING m;

    memset(&m, 0, sizeof m);
    m.iEdit = iEdit;
    m.usKind = usKind;
    if (!PoolString(pl, pszSelect, &m.offSelect, &m.cbSelect, NULL) ||
        !PoolString(pl, pszValue, &m.offValue, &m.cbValue, NULL) ||
        !PoolString(pl, pszOld, &m.offOld, &m.cbOld, &m.fOld) ||
        !RecordGrow((PVOID *)&pl->aMeaning, pl->cMeanings, &pl->cMaxMeanings, sizeof *pl->aMeaning))
        return ERROR_NOT_ENOUGH_MEMORY;
    pl->aMeaning[pl->cMeanings++] = m;
    return NO_ERROR;
}

VOID DropChangesFrom(CHANGELIST *pl, ULONG iEdit)
{
    while (pl->cChanges > 0 && pl->aChange[pl->cChanges - 1].iEdit >= iEdit)
        pl->cChanges--;
    while (pl->cMeanings > 0 && pl->aMeaning[pl->cMeanings - 1].iEdit >= iEdit)
        pl->cMeanings--;
}

/* Copies cb bytes at off of pFrom's pool into pl's; *poff: where.  False without memory. */
static bool PoolFrom(CHANGELIST *pl, const CHANGELIST *pFrom, size_t *poff, size_t cb)
{
    return RecordPool(pl, pFrom->pchPool + *poff, cb, poff);
}

APIRET AppendJournal(CHANGELIST *pl, const CHANGELIST *pFrom)
{
    ULONG cEdits = pl->cEdits;

    if (pFrom->cbPool > pl->cbMaxPool - pl->cbPool) { /* one growth of the pool for all */
        size_t offDummy;
        size_t cbPool = pl->cbPool;
        if (!RecordPool(pl, pFrom->pchPool, pFrom->cbPool, &offDummy))
            return ERROR_NOT_ENOUGH_MEMORY;
        pl->cbPool = cbPool;
    }
    for (ULONG i = 0; i < pFrom->cEdits; i++) {
        EDITNOTE e = pFrom->aEdit[i];
        if (!PoolFrom(pl, pFrom, &e.offText, e.cbText) ||
            !RecordGrow((PVOID *)&pl->aEdit, pl->cEdits, &pl->cMaxEdits, sizeof *pl->aEdit))
            return ERROR_NOT_ENOUGH_MEMORY;
        pl->aEdit[pl->cEdits++] = e;
    }
    for (ULONG i = 0; i < pFrom->cChanges; i++) {
        CHANGE ch = pFrom->aChange[i];
        ch.iEdit += cEdits;
        if (!PoolFrom(pl, pFrom, &ch.offOld, ch.cbOld) ||
            !PoolFrom(pl, pFrom, &ch.offNew, ch.cbNew) ||
            !PoolFrom(pl, pFrom, &ch.offBefore, ch.cbBefore) ||
            !PoolFrom(pl, pFrom, &ch.offAfter, ch.cbAfter) || !RecordAppendChange(pl, &ch))
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (ULONG i = 0; i < pFrom->cMeanings; i++) {
        MEANING m = pFrom->aMeaning[i];
        m.iEdit += cEdits;
        if (!PoolFrom(pl, pFrom, &m.offSelect, m.cbSelect) ||
            !PoolFrom(pl, pFrom, &m.offValue, m.cbValue) ||
            !PoolFrom(pl, pFrom, &m.offOld, m.cbOld) ||
            !RecordGrow((PVOID *)&pl->aMeaning, pl->cMeanings, &pl->cMaxMeanings,
                        sizeof *pl->aMeaning))
            return ERROR_NOT_ENOUGH_MEMORY;
        pl->aMeaning[pl->cMeanings++] = m;
    }
    return NO_ERROR;
}

/* ---- Lines ---- */

/* The end of the text of cb bytes: its first 0x1A, else cb. */
static size_t TextEndOf(const CHAR *pch, size_t cb)
{
    const CHAR *pchMark = (const CHAR *)memchr(pch, 0x1a, cb);
    return pchMark != NULL ? (size_t)(pchMark - pch) : cb;
}

/* The sum of the eight bytes of a word. */
static inline ULONG SumOfBytes(uint64_t w)
{
    const uint64_t k00ff = 0x00ff00ff00ff00ffull;
    w = (w & k00ff) + ((w >> 8) & k00ff);              /* four sums of 16 bits */
    return (ULONG)((w * 0x0001000100010001ull) >> 48); /* their sum, at most 2,040 */
}

#if defined(__SSE2__)
/* The sum of the sixteen bytes of a vector. */
static inline ULONG SumOfBytes16(__m128i v)
{
    __m128i vSums = _mm_sad_epu8(v, _mm_setzero_si128()); /* two sums of eight bytes */
    return (ULONG)(_mm_cvtsi128_si32(vSums) + _mm_cvtsi128_si32(_mm_srli_si128(vSums, 8)));
}
#endif

/*
** The number of lines that start in the cb bytes at pch: each LF, each CR
** that no LF follows, and a last line without a line end.  Sixteen bytes
** at a time with SSE2, then eight at a time: the flags of the bytes that
** are LF, and CR, in one word each.
*/
ULONG RecordCountLines(const CHAR *pch, size_t cb)
{
    ULONG cLF = 0, cCR = 0, cPairs = 0;
    size_t i = 0;

    if (cb == 0)
        return 0;
#if defined(__SSE2__)
    /* sixteen bytes at a time, while a byte follows them: a count in each byte, at most 255 */
    while (i + 17 <= cb) {
        __m128i aLF = _mm_setzero_si128(), aCR = aLF, aPairs = aLF;
        for (int n = 0; n < 255 && i + 17 <= cb; n++, i += 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)(pch + i));
            __m128i vNext = _mm_loadu_si128((const __m128i *)(pch + i + 1));
            __m128i fCR = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
            aLF = _mm_sub_epi8(aLF, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            aCR = _mm_sub_epi8(aCR, fCR);
            /* CR, then LF in the next byte */
            aPairs = _mm_sub_epi8(aPairs,
                                  _mm_and_si128(fCR, _mm_cmpeq_epi8(vNext, _mm_set1_epi8('\n'))));
        }
        cLF += SumOfBytes16(aLF);
        cCR += SumOfBytes16(aCR);
        cPairs += SumOfBytes16(aPairs);
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t k01 = 0x0101010101010101ull, k7f = 0x7f7f7f7f7f7f7f7full, k80 = ~k7f;
    while (i + 8 <= cb) {
        uint64_t aLF = 0, aCR = 0, aPairs = 0; /* a count in each byte, at most 255 */
        for (int n = 0; n < 255 && i + 8 <= cb; n++, i += 8) {
            uint64_t w, xLF, xCR;
            memcpy(&w, pch + i, 8);
            xLF = w ^ (k01 * '\n');
            xCR = w ^ (k01 * '\r');
            uint64_t fLF = ~(((xLF & k7f) + k7f) | xLF) & k80;
            uint64_t fCR = ~(((xCR & k7f) + k7f) | xCR) & k80;
            aLF += fLF >> 7;
            aCR += fCR >> 7;
            aPairs += (fCR & (fLF >> 8)) >> 7; /* CR, then LF in the next byte */
            cPairs += (fCR >> 63) != 0 && i + 8 < cb && pch[i + 8] == '\n';
        }
        cLF += SumOfBytes(aLF);
        cCR += SumOfBytes(aCR);
        cPairs += SumOfBytes(aPairs);
    }
#endif
    for (; i < cb; i++) {
        cLF += pch[i] == '\n';
        if (pch[i] == '\r') {
            cCR++;
            cPairs += i + 1 < cb && pch[i + 1] == '\n';
        }
    }
    return cLF + (cCR - cPairs) + (pch[cb - 1] != '\r' && pch[cb - 1] != '\n');
}

/* How many bytes the two have in common from their start, at most cb: 4 KiB, 256, 1 at a time. */
static size_t SameStart(const CHAR *pchA, const CHAR *pchB, size_t cb)
{
    size_t off = 0;

    while (cb - off >= 4096 && memcmp(pchA + off, pchB + off, 4096) == 0)
        off += 4096;
    while (cb - off >= 256 && memcmp(pchA + off, pchB + off, 256) == 0)
        off += 256;
    while (off < cb && pchA[off] == pchB[off])
        off++;
    return off;
}

/* How many bytes the two, ending at pchA and pchB, have in common at their end, at most cb. */
static size_t SameEnd(const CHAR *pchA, const CHAR *pchB, size_t cb)
{
    size_t c = 0;

    while (cb - c >= 4096 && memcmp(pchA - c - 4096, pchB - c - 4096, 4096) == 0)
        c += 4096;
    while (cb - c >= 256 && memcmp(pchA - c - 256, pchB - c - 256, 256) == 0)
        c += 256;
    while (c < cb && pchA[-1 - (long)c] == pchB[-1 - (long)c])
        c++;
    return c;
}

/* The start of the line before the line start off (> 0). */
static size_t LineBefore(const CHAR *pch, size_t off)
{
    size_t q = off - 1;

    if (pch[q] == '\n' && q > 0 && pch[q - 1] == '\r')
        q--;
    while (q > 0 && !TextIsLineStart(pch, q))
        q--;
    return q;
}

/* ---- Making the record ---- */

#define CONTEXT_LINES 3 /* the lines kept before and after a change, each */

/* A run of lines: its offset and length in bytes. */
typedef struct _SPAN {
    size_t off, cb;
} SPAN;

/* Adds the change of old [oO, oO+cO) to new [oN, oN+cN), at the lines given. */
static bool AddChange(CHANGELIST *pl, ULONG iEdit, PCSZ pszOld, PCSZ pszNew, size_t cbEndOld,
                      SPAN o, SPAN n, ULONG ulOldLine, ULONG ulLine)
{
    CHANGE ch;

    memset(&ch, 0, sizeof ch);
    ch.iEdit = iEdit;
    ch.ulLine = ulLine;
    ch.ulOldLine = ulOldLine;
    ch.offText = n.off;
    ch.cbOld = o.cb;
    ch.cbNew = n.cb;
    if (!RecordPool(pl, pszOld + o.off, o.cb, &ch.offOld) ||
        !RecordPool(pl, pszNew + n.off, n.cb, &ch.offNew))
        return false;
    if (n.off > 0) { /* up to CONTEXT_LINES lines before, and after */
        size_t offBefore = n.off;
        for (int i = 0; i < CONTEXT_LINES && offBefore > 0; i++)
            offBefore = LineBefore(pszNew, offBefore);
        ch.fBefore = TRUE;
        ch.cbBefore = n.off - offBefore;
        if (!RecordPool(pl, pszNew + offBefore, ch.cbBefore, &ch.offBefore))
            return false;
    }
    /*
    ** After it, the lines as undo finds them: with the edit's later changes
    ** reverted first, those of the text before the edit.
    */
    size_t offAfter = o.off + o.cb, offAfterEnd = offAfter;
    for (int i = 0; i < CONTEXT_LINES && offAfterEnd < cbEndOld; i++)
        offAfterEnd += TextLineSpan(pszOld + offAfterEnd, cbEndOld - offAfterEnd);
    if (offAfterEnd > offAfter) {
        ch.fAfter = TRUE;
        ch.cbAfter = offAfterEnd - offAfter;
        if (!RecordPool(pl, pszOld + offAfter, ch.cbAfter, &ch.offAfter))
            return false;
    }
    return RecordAppendChange(pl, &ch);
}

VOID FindDifference(PCSZ pszOld, size_t cbOld, PCSZ pszNew, size_t cbNew, TEXTSPAN *ps)
{
    size_t cbSame = SameStart(pszOld, pszNew, cbOld < cbNew ? cbOld : cbNew);
    size_t cbSameEnd = SameEnd(pszOld + cbOld, pszNew + cbNew,
                               cbOld - cbSame < cbNew - cbSame ? cbOld - cbSame : cbNew - cbSame);

    ps->off = cbSame;
    ps->cbOld = cbOld - cbSame - cbSameEnd;
    ps->cbNew = cbNew - cbSame - cbSameEnd;
}

/* ---- Line numbers ---- */

VOID InitLineMarks(LINEMARKS *pm)
{
    pm->cMarks = 0;
}

/* The index of the last mark at or before off, or -1. */
static long MarkBefore(const LINEMARKS *pm, size_t off)
{
    long iLow = 0, iHigh = (long)pm->cMarks - 1, iFound = -1;

    while (iLow <= iHigh) {
        long iMid = (iLow + iHigh) / 2;
        if (pm->aMark[iMid].off <= off)
            iFound = iMid, iLow = iMid + 1;
        else
            iHigh = iMid - 1;
    }
    return iFound;
}

/* The lines that begin before the line start off of the text at pch: from the mark before it. */
static ULONG LinesBefore(const LINEMARKS *pm, const CHAR *pch, size_t off)
{
    long i = pm != NULL ? MarkBefore(pm, off) : -1;
    size_t offFrom = i >= 0 ? pm->aMark[i].off : 0;
    ULONG cLines = i >= 0 ? pm->aMark[i].cLines : 0;

    return cLines + RecordCountLines(pch + offFrom, off - offFrom);
}

/* Marks the line start off, cLines lines after the text's start, unless it is marked. */
static void AddMark(LINEMARKS *pm, size_t off, ULONG cLines)
{
    long i = MarkBefore(pm, off);

    if (i >= 0 && pm->aMark[i].off == off)
        return;
    if (pm->cMarks == LINEMARKS_MAX) { /* every other mark goes */
        for (ULONG j = 0; 2 * j < LINEMARKS_MAX; j++)
            pm->aMark[j] = pm->aMark[2 * j];
        pm->cMarks = LINEMARKS_MAX / 2;
        i = MarkBefore(pm, off);
    }
    memmove(&pm->aMark[i + 2], &pm->aMark[i + 1],
            (pm->cMarks - (ULONG)(i + 1)) * sizeof *pm->aMark);
    pm->aMark[i + 1].off = off;
    pm->aMark[i + 1].cLines = cLines;
    pm->cMarks++;
}

/*
** The marks after an edit that put the lines [offStart, offEndNew) of the
** new text, cN line ends, in place of [offStart, offEndOld), cO line ends:
** those before it stay, those in it go, and those after it move, when both
** ends are line starts (else they go too); its ends are marked.
*/
static void MoveMarks(LINEMARKS *pm, size_t offStart, ULONG cLinesBefore, size_t offEndOld,
                      size_t offEndNew, ULONG cO, ULONG cN, bool fEndsAreStarts)
{
    ULONG cKept = 0;

    for (ULONG i = 0; i < pm->cMarks; i++) {
        LINEMARK m = pm->aMark[i];
        if (m.off > offStart && (m.off < offEndOld || !fEndsAreStarts))
            continue;
        if (m.off >= offEndOld && m.off > offStart) {
            m.off = m.off - offEndOld + offEndNew;
            m.cLines = m.cLines - cO + cN;
        }
        pm->aMark[cKept++] = m;
    }
    pm->cMarks = cKept;
    AddMark(pm, offStart, cLinesBefore);
    if (fEndsAreStarts)
        AddMark(pm, offEndNew, cLinesBefore + cN);
}

APIRET RecordChanges(CHANGELIST *pl, ULONG iEdit, PCSZ pszOld, PCSZ pszNew)
{
    size_t cbOld = strlen(pszOld), cbNew = strlen(pszNew);
    TEXTSPAN span;

    FindDifference(pszOld, cbOld, pszNew, cbNew, &span);
    return RecordSpan(pl, iEdit, pszOld, cbOld, TextEndOf(pszOld, cbOld), pszNew, cbNew,
                      TextEndOf(pszNew, cbNew), &span, NULL);
}

APIRET RecordSpan(CHANGELIST *pl, ULONG iEdit, PCSZ pszOld, size_t cbOld, size_t cbEndOld,
                  PCSZ pszNew, size_t cbNew, size_t cbEndNew, const TEXTSPAN *ps, LINEMARKS *pm)
{
    if (ps->cbOld == 0 && ps->cbNew == 0)
        return NO_ERROR;

    /* Grown to whole lines of both: back to a line start, on to a line end or the text's end. */
    size_t offStart = ps->off, offEndOld = ps->off + ps->cbOld, offEndNew = ps->off + ps->cbNew;
    while (offStart > 0 &&
           !(TextIsLineStart(pszOld, offStart) && TextIsLineStart(pszNew, offStart)))
        offStart--;
    if (offEndOld > cbEndOld || offEndNew > cbEndNew) { /* past a marker: to the very end */
        offEndOld = cbOld;
        offEndNew = cbNew;
        cbEndOld = cbOld;
        cbEndNew = cbNew;
    }
    while (offEndOld < cbEndOld && offEndNew < cbEndNew &&
           !(TextIsLineStart(pszOld, offEndOld) && TextIsLineStart(pszNew, offEndNew)))
        offEndOld++, offEndNew++;

    /* The lines of both, aligned: equal lines stand; the runs between them are the changes. */
    ULONG cLinesBefore = LinesBefore(pm, pszNew, offStart); /* the same bytes in both */
    ULONG ulLine = 1 + cLinesBefore, ulOldLine = ulLine;
    size_t offO = offStart, offN = offStart;
    ULONG cO = RecordCountLines(pszOld + offStart, offEndOld - offStart);
    ULONG cN = RecordCountLines(pszNew + offStart, offEndNew - offStart);
    if (pm != NULL)
        MoveMarks(pm, offStart, cLinesBefore, offEndOld, offEndNew, cO, cN,
                  offEndOld <= cbEndOld && offEndNew <= cbEndNew &&
                      TextIsLineStart(pszOld, offEndOld) && TextIsLineStart(pszNew, offEndNew));
    while (offO < offEndOld || offN < offEndNew) {
        size_t cbO = TextLineSpan(pszOld + offO, offEndOld - offO);
        size_t cbN = TextLineSpan(pszNew + offN, offEndNew - offN);
        if (cbO != 0 && cbO == cbN && memcmp(pszOld + offO, pszNew + offN, cbO) == 0) {
            offO += cbO, offN += cbN, cO--, cN--, ulLine++, ulOldLine++;
            continue;
        }
        SPAN o = {offO, 0}, n = {offN, 0};
        ULONG ulLineRun = ulLine, ulOldLineRun = ulOldLine;
        for (;;) { /* the run of unequal lines */
            cbO = TextLineSpan(pszOld + offO, offEndOld - offO);
            cbN = TextLineSpan(pszNew + offN, offEndNew - offN);
            if ((cbO == 0 && cbN == 0) ||
                (cbO == cbN && memcmp(pszOld + offO, pszNew + offN, cbO) == 0))
                break;
            bool fTakeOld = cO > cN || (cO == cN && cO > 0), fTakeNew = cN > cO || cO == cN;
            if (fTakeOld)
                offO += cbO, cO--, ulOldLine++;
            if (fTakeNew)
                offN += cbN, cN--, ulLine++;
        }
        o.cb = offO - o.off;
        n.cb = offN - n.off;
        if (!AddChange(pl, iEdit, pszOld, pszNew, cbEndOld, o, n, ulOldLineRun, ulLineRun))
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    return NO_ERROR;
}

/* ---- Finding and reverting ---- */

/*
** Whether two lines are the same, their line ends aside: a line that took
** a line end since (the last line, when lines were added after it) is
** still the same line.
*/
static bool SameLine(const CHAR *pchA, size_t cbA, const CHAR *pchB, size_t cbB)
{
    cbA = TextLessLineEnd(pchA, cbA);
    return cbA == TextLessLineEnd(pchB, cbB) && memcmp(pchA, pchB, cbA) == 0;
}

static size_t LessTrailing(const CHAR *pch, size_t cb);

/*
** How well two lines around a change match: 2 the same line (SameLine; for
** fLoose trailing blanks aside too), and for fLoose 1 the same statement
** with another value (the same bytes up to the first '='; a list another
** installer added to since), else 0.
*/
static int LineScore(const CHAR *pchA, size_t cbA, const CHAR *pchB, size_t cbB, bool fLoose)
{
    if (!fLoose)
        return SameLine(pchA, cbA, pchB, cbB) ? 2 : 0;
    cbA = LessTrailing(pchA, cbA);
    cbB = LessTrailing(pchB, cbB);
    if (cbA == cbB && memcmp(pchA, pchB, cbA) == 0)
        return 2;
    const CHAR *pchEqA = (const CHAR *)memchr(pchA, '=', cbA);
    const CHAR *pchEqB = (const CHAR *)memchr(pchB, '=', cbB);
    return pchEqA != NULL && pchEqB != NULL && pchEqA - pchA == pchEqB - pchB &&
                   memcmp(pchA, pchB, (size_t)(pchEqA - pchA)) == 0
               ? 1
               : 0;
}

/* The length of a line of cb bytes at pch less its line end and trailing blanks. */
static size_t LessTrailing(const CHAR *pch, size_t cb)
{
    cb = TextLessLineEnd(pch, cb);
    while (cb > 0 && (pch[cb - 1] == ' ' || pch[cb - 1] == '\t'))
        cb--;
    return cb;
}

/*
** Whether the lines of cb bytes at pch stand at the line start off of the
** text (cbEnd its end): as they are, or (fLoose) line by line with other
** line ends and trailing blanks.  *pcbFound: the bytes of the text that
** stand for them; *pfLoose: whether they differ from pch's.
*/
static bool LinesStand(PCSZ pszText, size_t off, size_t cbEnd, const CHAR *pch, size_t cb,
                       bool fLoose, size_t *pcbFound, bool *pfLoose)
{
    *pfLoose = false;
    *pcbFound = cb;
    if (off + cb <= cbEnd && memcmp(pszText + off, pch, cb) == 0)
        return true;
    if (!fLoose)
        return false;
    size_t offText = off;
    for (size_t offRec = 0; offRec < cb;) {
        size_t cbRec = TextLineSpan(pch + offRec, cb - offRec);
        if (offText >= cbEnd)
            return false;
        size_t cbLine = TextLineSpan(pszText + offText, cbEnd - offText);
        size_t cbA = LessTrailing(pch + offRec, cbRec),
               cbB = LessTrailing(pszText + offText, cbLine);
        if (cbA != cbB || memcmp(pch + offRec, pszText + offText, cbA) != 0)
            return false;
        /* a last line without a line end stands for the line's bytes before its own */
        offText +=
            TextEndsLine(pch + offRec, cbRec) ? cbLine : TextLessLineEnd(pszText + offText, cbLine);
        offRec += cbRec;
    }
    *pcbFound = offText - off;
    *pfLoose = true;
    return true;
}

/*
** How well the lines before the line start off match the recorded lines
** before a change (cb bytes at pch, none: the text's start): 2 for each
** line that matches, from the nearest on, and 1 more when the recorded
** lines end at the text's start and so do the text's.
*/
static int ScoreBefore(PCSZ pszText, size_t off, const CHAR *pch, size_t cb, bool fLoose)
{
    int iScore = 0, cLines = 0;

    for (size_t offRec = cb; offRec > 0; cLines++) {
        size_t offRecLine = LineBefore(pch, offRec);
        if (off == 0)
            return iScore;
        size_t offLine = LineBefore(pszText, off);
        int iLine = LineScore(pszText + offLine, off - offLine, pch + offRecLine,
                              offRec - offRecLine, fLoose);
        if (iLine == 0)
            return iScore;
        iScore += iLine;
        off = offLine;
        offRec = offRecLine;
    }
    return iScore + (cLines < CONTEXT_LINES && off == 0);
}

/* The same for the lines from off on (cbEnd the text's end) and the recorded lines after. */
static int ScoreAfter(PCSZ pszText, size_t off, size_t cbEnd, const CHAR *pch, size_t cb,
                      bool fLoose)
{
    int iScore = 0, cLines = 0;

    for (size_t offRec = 0; offRec < cb; cLines++) {
        size_t cbRecLine = TextLineSpan(pch + offRec, cb - offRec);
        if (off >= cbEnd)
            return iScore;
        size_t cbLine = TextLineSpan(pszText + off, cbEnd - off);
        int iLine = LineScore(pszText + off, cbLine, pch + offRec, cbRecLine, fLoose);
        if (iLine == 0)
            return iScore;
        iScore += iLine;
        off += cbLine;
        offRec += cbRecLine;
    }
    return iScore + (cLines < CONTEXT_LINES && off >= cbEnd);
}

/* The best score of a context of cb bytes at pch. */
static int BestScore(const CHAR *pch, size_t cb)
{
    int cLines = (int)RecordCountLines(pch, cb);
    return 2 * cLines + (cLines < CONTEXT_LINES);
}

/* Where a change was found: the bytes that stand for its lines, and whether they are its own. */
typedef struct _FOUND {
    size_t cb;
    bool fLoose;
} FOUND;

/*
** The score of change pc standing at the line start off of the text (cbEnd
** its end), or -1 when it does not stand there: its New lines, or (fOld)
** its Old ones; as they are, or for a record of version 2 with other line
** ends and trailing blanks.  *pf: what stands for them.
*/
static int ScoreAt(PCSZ pszText, size_t cbEnd, const CHANGELIST *pl, const CHANGE *pc, size_t off,
                   bool fOld, FOUND *pf)
{
    const CHAR *pchNew = ChangeBytes(pl, fOld ? pc->offOld : pc->offNew);
    size_t cbNew = fOld ? pc->cbOld : pc->cbNew;
    bool fLoose = pl->ulVersion >= 2;

    if (!TextIsLineStart(pszText, off) ||
        !LinesStand(pszText, off, cbEnd, pchNew, cbNew, fLoose, &pf->cb, &pf->fLoose))
        return -1;
    size_t offEnd = off + pf->cb, offNext = offEnd;
    bool fEnds = offEnd == cbEnd || TextIsLineStart(pszText, offEnd);
    /* New, the last line then, may have taken a line end since */
    if (!fEnds && cbNew > 0 && !TextEndsLine(pchNew, cbNew) &&
        (pszText[offEnd] == '\r' || pszText[offEnd] == '\n')) {
        offNext += TextLineSpan(pszText + offEnd, cbEnd - offEnd);
        fEnds = true;
    }
    /* Old ending in CR must not meet an LF: the two would make one line end. */
    bool fJoins = !fOld && !pf->fLoose && pc->cbOld > 0 &&
                  ChangeBytes(pl, pc->offOld)[pc->cbOld - 1] == '\r' && pszText[offEnd] == '\n';
    if (!fEnds || fJoins)
        return -1;
    /* a line that matches tells more than the text's start or end does */
    int iScore =
        ScoreBefore(pszText, off, ChangeBytes(pl, pc->offBefore), pc->cbBefore, fLoose) +
        ScoreAfter(pszText, offNext, cbEnd, ChangeBytes(pl, pc->offAfter), pc->cbAfter, fLoose);
    return cbNew > 0 || iScore > 0 ? iScore : -1;
}

LONG FindChange(PCSZ pszText, const CHANGELIST *pl, ULONG iChange, UNDODRIFT *pd)
{
    LINESFOUND found;
    LONG off = FindLines(pszText, pl, iChange, pd, &found);

    return off >= 0 && found.fLoose ? -1 : off; /* RevertChange puts back New's own bytes */
}

LONG ProbeLines(PCSZ pszText, size_t cbEnd, const CHANGELIST *pl, ULONG iChange,
                const UNDODRIFT *pd, LINESFOUND *pf)
{
    const CHANGE *pc = &pl->aChange[iChange];
    int iMaxScore = BestScore(ChangeBytes(pl, pc->offBefore), pc->cbBefore) +
                    BestScore(ChangeBytes(pl, pc->offAfter), pc->cbAfter);
    long long llProbe = (long long)pc->offText + pd->lBytes;
    FOUND found;

    if (llProbe < 0 || (size_t)llProbe > cbEnd ||
        ScoreAt(pszText, cbEnd, pl, pc, (size_t)llProbe, false, &found) != iMaxScore)
        return -1;
    pf->cb = found.cb;
    pf->fLoose = found.fLoose;
    return (LONG)llProbe;
}

LONG FindLines(PCSZ pszText, const CHANGELIST *pl, ULONG iChange, UNDODRIFT *pd, LINESFOUND *pf)
{
    const CHANGE *pc = &pl->aChange[iChange];
    size_t cbText = strlen(pszText), cbEnd = TextEndOf(pszText, cbText);
    LONG offBest = -1, lExpected = (LONG)pc->ulLine + pd->lLines;
    int iBestScore = -1;
    ULONG ulBestDistance = 0, ulLine = 1, ulBestLine = 0;
    int iMaxScore = BestScore(ChangeBytes(pl, pc->offBefore), pc->cbBefore) +
                    BestScore(ChangeBytes(pl, pc->offAfter), pc->cbAfter);

    /* First where it stood, moved as the change after it was: nothing else matches better. */
    LONG offProbe = ProbeLines(pszText, cbEnd, pl, iChange, pd, pf);
    if (offProbe >= 0)
        return offProbe;
    FOUND found, foundBest = {0, false};
    for (size_t off = 0;; ulLine++) {
        int iScore = ScoreAt(pszText, cbEnd, pl, pc, off, false, &found);
        ULONG ulDistance =
            (ULONG)((LONG)ulLine > lExpected ? (LONG)ulLine - lExpected : lExpected - (LONG)ulLine);
        if (iScore >= 0 &&
            (iScore > iBestScore || (iScore == iBestScore && ulDistance < ulBestDistance))) {
            offBest = (LONG)off;
            iBestScore = iScore;
            ulBestDistance = ulDistance;
            ulBestLine = ulLine;
            foundBest = found;
            if (iScore == iMaxScore && ulDistance == 0)
                break;
        }
        if (off >= cbEnd)
            break;
        off += TextLineSpan(pszText + off, cbEnd - off);
    }
    if (offBest >= 0) {
        pd->lLines = (LONG)ulBestLine - (LONG)pc->ulLine;
        pd->lBytes = offBest - (LONG)pc->offText;
        pf->cb = foundBest.cb;
        pf->fLoose = foundBest.fLoose;
    }
    return offBest;
}

BOOL LinesStandAnywhere(PCSZ pszText, const CHAR *pch, size_t cb)
{
    size_t cbEnd = TextEndOf(pszText, strlen(pszText)), cbFound;
    bool fLoose;

    for (size_t off = 0; off < cbEnd; off += TextLineSpan(pszText + off, cbEnd - off))
        if (LinesStand(pszText, off, cbEnd, pch, cb, true, &cbFound, &fLoose))
            return TRUE;
    return FALSE;
}

BOOL ChangeReverted(PCSZ pszText, const CHANGELIST *pl, ULONG iChange)
{
    const CHANGE *pc = &pl->aChange[iChange];
    size_t cbEnd = TextEndOf(pszText, strlen(pszText));
    FOUND found;

    for (size_t off = 0;;) {
        if (ScoreAt(pszText, cbEnd, pl, pc, off, true, &found) >= 0)
            return TRUE;
        if (off >= cbEnd)
            return FALSE;
        off += TextLineSpan(pszText + off, cbEnd - off);
    }
}

/* The line end that goes after Old when it has none but is no longer last. */
static PCSZ AddedLineEnd(PCSZ pszText, size_t cbEnd, ULONG flNewline, const CHANGELIST *pl,
                         const CHANGE *pc, size_t offEnd)
{
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld), *pchNew = ChangeBytes(pl, pc->offNew);

    if (pc->cbOld == 0 || TextEndsLine(pchOld, pc->cbOld) || offEnd == cbEnd ||
        pszText[offEnd] == '\r' || pszText[offEnd] == '\n')
        return "";
    if (pc->cbNew >= 2 && pchNew[pc->cbNew - 2] == '\r' && pchNew[pc->cbNew - 1] == '\n')
        return "\r\n";
    if (TextEndsLine(pchNew, pc->cbNew))
        return pchNew[pc->cbNew - 1] == '\r' ? "\r" : "\n";
    return flNewline == CSYS_NL_LF ? "\n" : "\r\n";
}

size_t RevertRoom(const CHANGELIST *pl, ULONG iChange)
{
    return 2 * pl->aChange[iChange].cbOld + 2;
}

/* The line end of the text at or after off: its first; else the text's own (flNewline). */
static PCSZ LineEndAt(PCSZ pszText, size_t off, ULONG flNewline)
{
    size_t i = off + strcspn(pszText + off, "\r\n\x1a");

    if (pszText[i] == '\r')
        return pszText[i + 1] == '\n' ? "\r\n" : "\r";
    if (pszText[i] == '\n')
        return "\n";
    return flNewline == CSYS_NL_LF ? "\n" : "\r\n";
}

size_t RevertedLines(PCSZ pszText, size_t cbEnd, ULONG flNewline, const CHANGELIST *pl,
                     ULONG iChange, LONG offFound, const LINESFOUND *pf, PCHAR pchOut,
                     size_t *pcbGone)
{
    const CHANGE *pc = &pl->aChange[iChange];
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld);

    if (!pf->fLoose) {
        PCSZ pszEnd = AddedLineEnd(pszText, cbEnd, flNewline, pl, pc, (size_t)offFound + pc->cbNew);
        memcpy(pchOut, pchOld, pc->cbOld);
        memcpy(pchOut + pc->cbOld, pszEnd, strlen(pszEnd));
        *pcbGone = pc->cbNew;
        return pc->cbOld + strlen(pszEnd);
    }
    /* Old's lines, each with the text's line end there */
    PCSZ pszEnd = LineEndAt(pszText, (size_t)offFound, flNewline);
    size_t cbEndMark = strlen(pszEnd);
    PCHAR pch = pchOut;
    for (size_t off = 0; off < pc->cbOld;) {
        size_t cbLine = TextLineSpan(pchOld + off, pc->cbOld - off),
               cb = TextLessLineEnd(pchOld + off, cbLine);
        memcpy(pch, pchOld + off, cb);
        pch += cb;
        if (cb < cbLine) {
            memcpy(pch, pszEnd, cbEndMark);
            pch += cbEndMark;
        }
        off += cbLine;
    }
    size_t offEnd = (size_t)offFound + pf->cb;
    if (pch > pchOut && pch[-1] != '\n' && pch[-1] != '\r' && offEnd != cbEnd &&
        pszText[offEnd] != '\r' && pszText[offEnd] != '\n') { /* no two lines joined */
        memcpy(pch, pszEnd, cbEndMark);
        pch += cbEndMark;
    }
    *pcbGone = pf->cb;
    return (size_t)(pch - pchOut);
}

VOID RevertChange(PSZ pszText, const CHANGELIST *pl, ULONG iChange, LONG offFound)
{
    const CHANGE *pc = &pl->aChange[iChange];
    PSZ pch = pszText + offFound;
    PCSZ pszEnd = AddedLineEnd(pszText, TextEndOf(pszText, strlen(pszText)),
                               CsysNewlineOf(pszText), pl, pc, (size_t)offFound + pc->cbNew);
    size_t cbIns = pc->cbOld + strlen(pszEnd);

    memmove(pch + cbIns, pch + pc->cbNew, strlen(pch + pc->cbNew) + 1);
    memcpy(pch, ChangeBytes(pl, pc->offOld), pc->cbOld);
    memcpy(pch + pc->cbOld, pszEnd, strlen(pszEnd));
}

BOOL RevertFound(PSZ pszText, const CHANGELIST *pl, ULONG iChange, LONG offFound,
                 const LINESFOUND *pf)
{
    if (!pf->fLoose) {
        RevertChange(pszText, pl, iChange, offFound);
        return TRUE;
    }
    /* Old's lines, each with the text's line end there, in the room behind the NUL */
    size_t cbText = strlen(pszText), cbGone;
    PSZ pchOut = pszText + cbText + 1;
    size_t cbIns = RevertedLines(pszText, TextEndOf(pszText, cbText), CsysNewlineOf(pszText), pl,
                                 iChange, offFound, pf, pchOut, &cbGone);
    size_t offEnd = (size_t)offFound + cbGone;
    /* the tail and the new bytes swapped into place: the bytes out of the room first */
    PSZ pchIns = (PSZ)malloc(cbIns + 1);
    if (pchIns == NULL) /* the text as it was: New's own bytes do not stand there */
        return FALSE;
    memcpy(pchIns, pchOut, cbIns);
    memmove(pszText + offEnd + cbIns - cbGone, pszText + offEnd, cbText - offEnd + 1);
    memcpy(pszText + offFound, pchIns, cbIns);
    free(pchIns);
    return TRUE;
}
