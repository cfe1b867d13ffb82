/*
** The record of a run's changes (csysrecord.h): made from the texts
** before and after each edit, found again and reverted, written and read
** as the undo record, reported as --json.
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
static bool Grow(PVOID *ppv, ULONG cItems, ULONG *pcMax, size_t cbItem)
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
static bool AppendChange(CHANGELIST *pl, const CHANGE *pc)
{
    if (!Grow((PVOID *)&pl->aChange, pl->cChanges, &pl->cMaxChanges, sizeof *pl->aChange))
        return false;
    pl->aChange[pl->cChanges++] = *pc;
    return true;
}

/* Copies cb bytes into the pool; *poff receives where.  False without memory. */
static bool Pool(CHANGELIST *pl, const CHAR *pch, size_t cb, size_t *poff)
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

    if (!Grow((PVOID *)&pl->aEdit, pl->cEdits, &pl->cMaxEdits, sizeof *pl->aEdit) ||
        !Pool(pl, pch, cb, &off))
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
    return Pool(pl, psz, *pcb, poff);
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
        !Grow((PVOID *)&pl->aMeaning, pl->cMeanings, &pl->cMaxMeanings, sizeof *pl->aMeaning))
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
    return Pool(pl, pFrom->pchPool + *poff, cb, poff);
}

APIRET AppendJournal(CHANGELIST *pl, const CHANGELIST *pFrom)
{
    ULONG cEdits = pl->cEdits;

    if (pFrom->cbPool > pl->cbMaxPool - pl->cbPool) { /* one growth of the pool for all */
        size_t offDummy;
        size_t cbPool = pl->cbPool;
        if (!Pool(pl, pFrom->pchPool, pFrom->cbPool, &offDummy))
            return ERROR_NOT_ENOUGH_MEMORY;
        pl->cbPool = cbPool;
    }
    for (ULONG i = 0; i < pFrom->cEdits; i++) {
        EDITNOTE e = pFrom->aEdit[i];
        if (!PoolFrom(pl, pFrom, &e.offText, e.cbText) ||
            !Grow((PVOID *)&pl->aEdit, pl->cEdits, &pl->cMaxEdits, sizeof *pl->aEdit))
            return ERROR_NOT_ENOUGH_MEMORY;
        pl->aEdit[pl->cEdits++] = e;
    }
    for (ULONG i = 0; i < pFrom->cChanges; i++) {
        CHANGE ch = pFrom->aChange[i];
        ch.iEdit += cEdits;
        if (!PoolFrom(pl, pFrom, &ch.offOld, ch.cbOld) ||
            !PoolFrom(pl, pFrom, &ch.offNew, ch.cbNew) ||
            !PoolFrom(pl, pFrom, &ch.offBefore, ch.cbBefore) ||
            !PoolFrom(pl, pFrom, &ch.offAfter, ch.cbAfter) || !AppendChange(pl, &ch))
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (ULONG i = 0; i < pFrom->cMeanings; i++) {
        MEANING m = pFrom->aMeaning[i];
        m.iEdit += cEdits;
        if (!PoolFrom(pl, pFrom, &m.offSelect, m.cbSelect) ||
            !PoolFrom(pl, pFrom, &m.offValue, m.cbValue) ||
            !PoolFrom(pl, pFrom, &m.offOld, m.cbOld) ||
            !Grow((PVOID *)&pl->aMeaning, pl->cMeanings, &pl->cMaxMeanings, sizeof *pl->aMeaning))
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

/* Whether a line starts at off of the text at pch: the start, or after a line end. */
static bool IsLineStart(const CHAR *pch, size_t off)
{
    if (off == 0 || pch[off - 1] == '\n')
        return true;
    return pch[off - 1] == '\r' && pch[off] != '\n';
}

/* The length of the line at pch, its own line end included, within cb bytes. */
static size_t LineSpan(const CHAR *pch, size_t cb)
{
    size_t i = 0;

    while (i < cb && pch[i] != '\r' && pch[i] != '\n')
        i++;
    if (i < cb && pch[i++] == '\r' && i < cb && pch[i] == '\n')
        i++;
    return i;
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
static ULONG CountLines(const CHAR *pch, size_t cb)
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
    while (q > 0 && !IsLineStart(pch, q))
        q--;
    return q;
}

static bool EndsLine(const CHAR *pch, size_t cb)
{
    return cb > 0 && (pch[cb - 1] == '\r' || pch[cb - 1] == '\n');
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
    if (!Pool(pl, pszOld + o.off, o.cb, &ch.offOld) || !Pool(pl, pszNew + n.off, n.cb, &ch.offNew))
        return false;
    if (n.off > 0) { /* up to CONTEXT_LINES lines before, and after */
        size_t offBefore = n.off;
        for (int i = 0; i < CONTEXT_LINES && offBefore > 0; i++)
            offBefore = LineBefore(pszNew, offBefore);
        ch.fBefore = TRUE;
        ch.cbBefore = n.off - offBefore;
        if (!Pool(pl, pszNew + offBefore, ch.cbBefore, &ch.offBefore))
            return false;
    }
    /*
    ** After it, the lines as undo finds them: with the edit's later changes
    ** reverted first, those of the text before the edit.
    */
    size_t offAfter = o.off + o.cb, offAfterEnd = offAfter;
    for (int i = 0; i < CONTEXT_LINES && offAfterEnd < cbEndOld; i++)
        offAfterEnd += LineSpan(pszOld + offAfterEnd, cbEndOld - offAfterEnd);
    if (offAfterEnd > offAfter) {
        ch.fAfter = TRUE;
        ch.cbAfter = offAfterEnd - offAfter;
        if (!Pool(pl, pszOld + offAfter, ch.cbAfter, &ch.offAfter))
            return false;
    }
    return AppendChange(pl, &ch);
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

    return cLines + CountLines(pch + offFrom, off - offFrom);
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
    while (offStart > 0 && !(IsLineStart(pszOld, offStart) && IsLineStart(pszNew, offStart)))
        offStart--;
    if (offEndOld > cbEndOld || offEndNew > cbEndNew) { /* past a marker: to the very end */
        offEndOld = cbOld;
        offEndNew = cbNew;
        cbEndOld = cbOld;
        cbEndNew = cbNew;
    }
    while (offEndOld < cbEndOld && offEndNew < cbEndNew &&
           !(IsLineStart(pszOld, offEndOld) && IsLineStart(pszNew, offEndNew)))
        offEndOld++, offEndNew++;

    /* The lines of both, aligned: equal lines stand; the runs between them are the changes. */
    ULONG cLinesBefore = LinesBefore(pm, pszNew, offStart); /* the same bytes in both */
    ULONG ulLine = 1 + cLinesBefore, ulOldLine = ulLine;
    size_t offO = offStart, offN = offStart;
    ULONG cO = CountLines(pszOld + offStart, offEndOld - offStart);
    ULONG cN = CountLines(pszNew + offStart, offEndNew - offStart);
    if (pm != NULL)
        MoveMarks(pm, offStart, cLinesBefore, offEndOld, offEndNew, cO, cN,
                  offEndOld <= cbEndOld && offEndNew <= cbEndNew &&
                      IsLineStart(pszOld, offEndOld) && IsLineStart(pszNew, offEndNew));
    while (offO < offEndOld || offN < offEndNew) {
        size_t cbO = LineSpan(pszOld + offO, offEndOld - offO);
        size_t cbN = LineSpan(pszNew + offN, offEndNew - offN);
        if (cbO != 0 && cbO == cbN && memcmp(pszOld + offO, pszNew + offN, cbO) == 0) {
            offO += cbO, offN += cbN, cO--, cN--, ulLine++, ulOldLine++;
            continue;
        }
        SPAN o = {offO, 0}, n = {offN, 0};
        ULONG ulLineRun = ulLine, ulOldLineRun = ulOldLine;
        for (;;) { /* the run of unequal lines */
            cbO = LineSpan(pszOld + offO, offEndOld - offO);
            cbN = LineSpan(pszNew + offN, offEndNew - offN);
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

/* The length of a line of cb bytes at pch less its line end. */
static size_t LessLineEnd(const CHAR *pch, size_t cb)
{
    while (cb > 0 && (pch[cb - 1] == '\r' || pch[cb - 1] == '\n'))
        cb--;
    return cb;
}

/*
** Whether two lines are the same, their line ends aside: a line that took
** a line end since (the last line, when lines were added after it) is
** still the same line.
*/
static bool SameLine(const CHAR *pchA, size_t cbA, const CHAR *pchB, size_t cbB)
{
    cbA = LessLineEnd(pchA, cbA);
    return cbA == LessLineEnd(pchB, cbB) && memcmp(pchA, pchB, cbA) == 0;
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
    cb = LessLineEnd(pch, cb);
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
        size_t cbRec = LineSpan(pch + offRec, cb - offRec);
        if (offText >= cbEnd)
            return false;
        size_t cbLine = LineSpan(pszText + offText, cbEnd - offText);
        size_t cbA = LessTrailing(pch + offRec, cbRec), cbB = LessTrailing(pszText + offText, cbLine);
        if (cbA != cbB || memcmp(pch + offRec, pszText + offText, cbA) != 0)
            return false;
        /* a last line without a line end stands for the line's bytes before its own */
        offText += EndsLine(pch + offRec, cbRec) ? cbLine : LessLineEnd(pszText + offText, cbLine);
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
        int iLine =
            LineScore(pszText + offLine, off - offLine, pch + offRecLine, offRec - offRecLine, fLoose);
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
        size_t cbRecLine = LineSpan(pch + offRec, cb - offRec);
        if (off >= cbEnd)
            return iScore;
        size_t cbLine = LineSpan(pszText + off, cbEnd - off);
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
    int cLines = (int)CountLines(pch, cb);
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

    if (!IsLineStart(pszText, off) ||
        !LinesStand(pszText, off, cbEnd, pchNew, cbNew, fLoose, &pf->cb, &pf->fLoose))
        return -1;
    size_t offEnd = off + pf->cb, offNext = offEnd;
    bool fEnds = offEnd == cbEnd || IsLineStart(pszText, offEnd);
    /* New, the last line then, may have taken a line end since */
    if (!fEnds && cbNew > 0 && !EndsLine(pchNew, cbNew) &&
        (pszText[offEnd] == '\r' || pszText[offEnd] == '\n')) {
        offNext += LineSpan(pszText + offEnd, cbEnd - offEnd);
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

    return FindLines(pszText, pl, iChange, pd, &found);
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
    long long llProbe = (long long)pc->offText + pd->lBytes;
    FOUND found, foundBest = {0, false};
    if (llProbe >= 0 && (size_t)llProbe <= cbEnd &&
        ScoreAt(pszText, cbEnd, pl, pc, (size_t)llProbe, false, &found) == iMaxScore) {
        pf->cb = found.cb;
        pf->fLoose = found.fLoose;
        return (LONG)llProbe;
    }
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
        off += LineSpan(pszText + off, cbEnd - off);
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

    for (size_t off = 0; off < cbEnd; off += LineSpan(pszText + off, cbEnd - off))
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
        off += LineSpan(pszText + off, cbEnd - off);
    }
}

/* The line end that goes after Old when it has none but is no longer last. */
static PCSZ AddedLineEnd(PCSZ pszText, const CHANGELIST *pl, const CHANGE *pc, size_t offEnd)
{
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld), *pchNew = ChangeBytes(pl, pc->offNew);

    if (pc->cbOld == 0 || EndsLine(pchOld, pc->cbOld) ||
        offEnd == TextEndOf(pszText, strlen(pszText)) || pszText[offEnd] == '\r' ||
        pszText[offEnd] == '\n')
        return "";
    if (pc->cbNew >= 2 && pchNew[pc->cbNew - 2] == '\r' && pchNew[pc->cbNew - 1] == '\n')
        return "\r\n";
    if (EndsLine(pchNew, pc->cbNew))
        return pchNew[pc->cbNew - 1] == '\r' ? "\r" : "\n";
    return CsysNewlineOf(pszText) == CSYS_NL_LF ? "\n" : "\r\n";
}

size_t RevertRoom(const CHANGELIST *pl, ULONG iChange)
{
    return 2 * pl->aChange[iChange].cbOld + 2;
}

VOID RevertChange(PSZ pszText, const CHANGELIST *pl, ULONG iChange, LONG offFound)
{
    const CHANGE *pc = &pl->aChange[iChange];
    PSZ pch = pszText + offFound;
    PCSZ pszEnd = AddedLineEnd(pszText, pl, pc, (size_t)offFound + pc->cbNew);
    size_t cbIns = pc->cbOld + strlen(pszEnd);

    memmove(pch + cbIns, pch + pc->cbNew, strlen(pch + pc->cbNew) + 1);
    memcpy(pch, ChangeBytes(pl, pc->offOld), pc->cbOld);
    memcpy(pch + pc->cbOld, pszEnd, strlen(pszEnd));
}

/* The line end of the text at or after off: its first; else the text's own. */
static PCSZ LineEndAt(PCSZ pszText, size_t off)
{
    size_t i = off + strcspn(pszText + off, "\r\n\x1a");

    if (pszText[i] == '\r')
        return pszText[i + 1] == '\n' ? "\r\n" : "\r";
    if (pszText[i] == '\n')
        return "\n";
    return CsysNewlineOf(pszText) == CSYS_NL_LF ? "\n" : "\r\n";
}

VOID RevertFound(PSZ pszText, const CHANGELIST *pl, ULONG iChange, LONG offFound,
                 const LINESFOUND *pf)
{
    const CHANGE *pc = &pl->aChange[iChange];

    if (!pf->fLoose) {
        RevertChange(pszText, pl, iChange, offFound);
        return;
    }
    /* Old's lines, each with the text's line end there, in the room behind the NUL */
    PCSZ pszEnd = LineEndAt(pszText, (size_t)offFound);
    size_t cbEndMark = strlen(pszEnd), cbText = strlen(pszText);
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld);
    PSZ pchOut = pszText + cbText + 1, pch = pchOut;
    for (size_t off = 0; off < pc->cbOld;) {
        size_t cbLine = LineSpan(pchOld + off, pc->cbOld - off), cb = LessLineEnd(pchOld + off, cbLine);
        memcpy(pch, pchOld + off, cb);
        pch += cb;
        if (cb < cbLine) {
            memcpy(pch, pszEnd, cbEndMark);
            pch += cbEndMark;
        }
        off += cbLine;
    }
    size_t offEnd = (size_t)offFound + pf->cb;
    if (pch > pchOut && pch[-1] != '\n' && pch[-1] != '\r' &&
        offEnd != TextEndOf(pszText, cbText) && pszText[offEnd] != '\r' &&
        pszText[offEnd] != '\n') { /* no two lines joined */
        memcpy(pch, pszEnd, cbEndMark);
        pch += cbEndMark;
    }
    size_t cbIns = (size_t)(pch - pchOut);
    /* the tail and the new bytes swapped into place: the bytes out of the room first */
    PSZ pchIns = (PSZ)malloc(cbIns + 1);
    if (pchIns == NULL) { /* as the record's own bytes: the room was reserved */
        RevertChange(pszText, pl, iChange, offFound);
        return;
    }
    memcpy(pchIns, pchOut, cbIns);
    memmove(pszText + offEnd + cbIns - pf->cb, pszText + offEnd, cbText - offEnd + 1);
    memcpy(pszText + offFound, pchIns, cbIns);
    free(pchIns);
}

/* ---- The undo record, written ---- */

static bool PutString(FILE *pf, const CHAR *pch, size_t cb)
{
    return WriteJsonString(pf, pch, cb) != FALSE;
}

static bool PutPart(FILE *pf, const CHANGELIST *pl, BOOL fThere, size_t off, size_t cb)
{
    if (!fThere)
        return fputs("null", pf) >= 0;
    return PutString(pf, ChangeBytes(pl, off), cb);
}

static PCSZ const apszMeaning[] = {"", "path-add", "path-remove", "set"};

static PCSZ MeaningName(USHORT usKind)
{
    return usKind < sizeof apszMeaning / sizeof *apszMeaning ? apszMeaning[usKind] : "";
}

/* How a record begins, up to its "written", then its "file". */
#define RECORD_HEAD "{\n  \"format\": \"" CSYSRECORD_FORMAT "\",\n  \"version\": %d,\n"

BOOL WriteRecord(FILE *pf, PCSZ pszFile, const CHANGELIST *pl)
{
    return WriteRecordOf(pf, pszFile, NULL, pl);
}

BOOL RecordWritten(PCSZ pszHead, PSZ szWritten)
{
    CHAR szHead[128];
    int cch = snprintf(szHead, sizeof szHead, RECORD_HEAD, CSYSRECORD_VERSION);
    PCSZ psz = pszHead + cch;

    szWritten[0] = '\0';
    if (strlen(pszHead) < (size_t)cch) /* a record cut short in its head: one begun */
        return strncmp(pszHead, szHead, strlen(pszHead)) == 0;
    if (strncmp(pszHead, szHead, (size_t)cch) != 0)
        return FALSE;
    if (strncmp(psz, "  \"written\": \"", 14) == 0 &&
        strspn(psz + 14, "0123456789abcdef") == CSYSRECORD_CCH_DIGEST - 1 &&
        psz[14 + CSYSRECORD_CCH_DIGEST - 1] == '"') {
        memcpy(szWritten, psz + 14, CSYSRECORD_CCH_DIGEST - 1);
        szWritten[CSYSRECORD_CCH_DIGEST - 1] = '\0';
    }
    return TRUE;
}

BOOL WriteRecordOf(FILE *pf, PCSZ pszFile, PCSZ pszWritten, const CHANGELIST *pl)
{
    bool fOk = fprintf(pf, RECORD_HEAD, CSYSRECORD_VERSION) > 0 &&
               (pszWritten == NULL || pszWritten[0] == '\0' ||
                fprintf(pf, "  \"written\": \"%s\",\n", pszWritten) > 0) &&
               fputs("  \"file\": ", pf) >= 0 && PutString(pf, pszFile, strlen(pszFile)) &&
               fputs(",\n  \"edits\": [", pf) >= 0;

    for (ULONG i = 0; fOk && i < pl->cEdits; i++) {
        const EDITNOTE *pe = &pl->aEdit[i];
        fOk = fputs(i == 0 ? "\n    {\"edit\": " : ",\n    {\"edit\": ", pf) >= 0 &&
              PutString(pf, ChangeBytes(pl, pe->offText), pe->cbText) &&
              fprintf(pf, ", \"script_line\": %lu}", (unsigned long)pe->ulScriptLine) > 0;
    }
    fOk = fOk &&
          fputs(pl->cEdits != 0 ? "\n  ],\n  \"changes\": [" : "],\n  \"changes\": [", pf) >= 0;
    for (ULONG i = 0; fOk && i < pl->cChanges; i++) {
        const CHANGE *pc = &pl->aChange[i];
        fOk = fprintf(pf,
                      "%s\n    {\"edit\": %lu, \"line\": %lu, \"old_line\": %lu, \"offset\": %lu, "
                      "\"before\": ",
                      i == 0 ? "" : ",", (unsigned long)pc->iEdit, (unsigned long)pc->ulLine,
                      (unsigned long)pc->ulOldLine, (unsigned long)pc->offText) > 0 &&
              PutPart(pf, pl, pc->fBefore, pc->offBefore, pc->cbBefore) &&
              fputs(", \"old\": ", pf) >= 0 && PutPart(pf, pl, TRUE, pc->offOld, pc->cbOld) &&
              fputs(", \"new\": ", pf) >= 0 && PutPart(pf, pl, TRUE, pc->offNew, pc->cbNew) &&
              fputs(", \"after\": ", pf) >= 0 &&
              PutPart(pf, pl, pc->fAfter, pc->offAfter, pc->cbAfter) && fputs("}", pf) >= 0;
    }
    fOk = fOk && fputs(pl->cChanges != 0 ? "\n  ],\n  \"meanings\": [" : "],\n  \"meanings\": [",
                       pf) >= 0;
    for (ULONG i = 0; fOk && i < pl->cMeanings; i++) {
        const MEANING *pm = &pl->aMeaning[i];
        fOk = fprintf(pf, "%s\n    {\"edit\": %lu, \"kind\": \"%s\", \"select\": ", i == 0 ? "" : ",",
                      (unsigned long)pm->iEdit, MeaningName(pm->usKind)) > 0 &&
              PutPart(pf, pl, TRUE, pm->offSelect, pm->cbSelect) &&
              fputs(", \"value\": ", pf) >= 0 && PutPart(pf, pl, TRUE, pm->offValue, pm->cbValue) &&
              fputs(", \"old\": ", pf) >= 0 && PutPart(pf, pl, pm->fOld, pm->offOld, pm->cbOld) &&
              fputs("}", pf) >= 0;
    }
    fOk = fOk && fputs(pl->cMeanings != 0 ? "\n  ]\n}\n" : "]\n}\n", pf) >= 0;
    return fOk;
}

/* ---- The undo record, read ---- */

#define MAX_DEPTH 16

typedef struct _READER {
    const CHAR *pch, *pchEnd;
    CHANGELIST *pl;
    PSZ pszReason;
    size_t cbReason;
    bool fFailed;
} READER;

static bool Fail(READER *pr, PCSZ pszWhy)
{
    if (!pr->fFailed)
        snprintf(pr->pszReason, pr->cbReason, "not an undo record of csys: %s", pszWhy);
    pr->fFailed = true;
    return false;
}

static void SkipBlanks(READER *pr)
{
    while (pr->pch < pr->pchEnd &&
           (*pr->pch == ' ' || *pr->pch == '\t' || *pr->pch == '\r' || *pr->pch == '\n'))
        pr->pch++;
}

/* Takes the character ch after blanks, when it is next. */
static bool Take(READER *pr, CHAR ch)
{
    SkipBlanks(pr);
    if (pr->pch < pr->pchEnd && *pr->pch == ch) {
        pr->pch++;
        return true;
    }
    return false;
}

static bool TakeWord(READER *pr, PCSZ pszWord)
{
    size_t cch = strlen(pszWord);

    SkipBlanks(pr);
    if ((size_t)(pr->pchEnd - pr->pch) >= cch && memcmp(pr->pch, pszWord, cch) == 0) {
        pr->pch += cch;
        return true;
    }
    return false;
}

static int HexDigit(CHAR ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

/*
** A string, its bytes into the pool (*poff, *pcb): every \u escape a code
** point up to U+00FF, standing for the byte of that value.
*/
static bool ReadString(READER *pr, size_t *poff, size_t *pcb)
{
    if (!Take(pr, '"'))
        return Fail(pr, "a string expected");
    size_t offStart = pr->pl->cbPool, offDummy;
    while (pr->pch < pr->pchEnd && *pr->pch != '"') {
        const CHAR *pchRun = pr->pch; /* a run of bytes that stand for themselves, at once */
        while (pr->pch < pr->pchEnd && (UCHAR)*pr->pch >= 0x20 && *pr->pch != '"' &&
               *pr->pch != '\\')
            pr->pch++;
        if (pr->pch > pchRun) {
            if (!Pool(pr->pl, pchRun, (size_t)(pr->pch - pchRun), &offDummy))
                return Fail(pr, "out of memory");
            continue;
        }
        CHAR ch = *pr->pch++;
        if ((UCHAR)ch < 0x20)
            return Fail(pr, "a control byte in a string");
        if (ch == '\\') {
            if (pr->pch >= pr->pchEnd)
                return Fail(pr, "a string ends in '\\'");
            CHAR chEsc = *pr->pch++;
            switch (chEsc) {
            case '"':
            case '\\':
            case '/':
                ch = chEsc;
                break;
            case 'b':
                ch = '\b';
                break;
            case 'f':
                ch = '\f';
                break;
            case 'n':
                ch = '\n';
                break;
            case 'r':
                ch = '\r';
                break;
            case 't':
                ch = '\t';
                break;
            case 'u': {
                int iCode = 0;
                for (int i = 0; i < 4; i++) {
                    int iDigit = pr->pch < pr->pchEnd ? HexDigit(*pr->pch++) : -1;
                    if (iDigit < 0)
                        return Fail(pr, "a \\u escape without four hex digits");
                    iCode = iCode * 16 + iDigit;
                }
                if (iCode > 0xff)
                    return Fail(pr,
                                "a \\u escape beyond U+00FF (bytes are written U+0000 to U+00FF)");
                ch = (CHAR)iCode;
                break;
            }
            default:
                return Fail(pr, "an unknown escape in a string");
            }
        }
        if (!Pool(pr->pl, &ch, 1, &offDummy))
            return Fail(pr, "out of memory");
    }
    if (pr->pch >= pr->pchEnd)
        return Fail(pr, "a string without its end");
    pr->pch++;
    *poff = offStart;
    *pcb = pr->pl->cbPool - offStart;
    return true;
}

/* A whole number of at most 10 digits, up to 0xFFFFFFFF. */
static bool ReadNumber(READER *pr, ULONG *pul)
{
    unsigned long long ull = 0;
    int cDigits = 0;

    SkipBlanks(pr);
    while (pr->pch < pr->pchEnd && *pr->pch >= '0' && *pr->pch <= '9' && cDigits < 11) {
        ull = ull * 10 + (unsigned long long)(*pr->pch++ - '0');
        cDigits++;
    }
    if (cDigits == 0 || cDigits > 10 || ull > 0xFFFFFFFFull)
        return Fail(pr, "a whole number expected");
    *pul = (ULONG)ull;
    return true;
}

/* A string or null: *pfThere says which. */
static bool ReadPart(READER *pr, BOOL *pfThere, size_t *poff, size_t *pcb)
{
    *pfThere = !TakeWord(pr, "null");
    if (!*pfThere) {
        *poff = 0;
        *pcb = 0;
        return true;
    }
    return ReadString(pr, poff, pcb);
}

static bool SkipValue(READER *pr, int iDepth);

/* Skips an object's or array's members after its opening character, up to chClose. */
static bool SkipMembers(READER *pr, CHAR chClose, bool fKeys, int iDepth)
{
    size_t off, cb;

    if (Take(pr, chClose))
        return true;
    do {
        if (fKeys && (!ReadString(pr, &off, &cb) || !Take(pr, ':')))
            return Fail(pr, "a key and ':' expected");
        if (!SkipValue(pr, iDepth + 1))
            return false;
    } while (Take(pr, ','));
    return Take(pr, chClose) || Fail(pr, "',' or the end of a list expected");
}

/* Any value, read and dropped (what a later version may add). */
static bool SkipValue(READER *pr, int iDepth)
{
    size_t cbPool = pr->pl->cbPool, off, cb;
    ULONG ul;

    if (iDepth > MAX_DEPTH)
        return Fail(pr, "nested too deep");
    SkipBlanks(pr);
    if (pr->pch >= pr->pchEnd)
        return Fail(pr, "a value expected");
    switch (*pr->pch) {
    case '{':
        pr->pch++;
        return SkipMembers(pr, '}', true, iDepth);
    case '[':
        pr->pch++;
        return SkipMembers(pr, ']', false, iDepth);
    case '"':
        if (!ReadString(pr, &off, &cb))
            return false;
        pr->pl->cbPool = cbPool;
        return true;
    default:
        if (TakeWord(pr, "null") || TakeWord(pr, "true") || TakeWord(pr, "false"))
            return true;
        if (*pr->pch == '-')
            pr->pch++;
        if (!ReadNumber(pr, &ul))
            return false;
        if (pr->pch < pr->pchEnd && *pr->pch == '.') /* a fraction, not ours */
            for (pr->pch++; pr->pch < pr->pchEnd && *pr->pch >= '0' && *pr->pch <= '9';)
                pr->pch++;
        return true;
    }
}

/* Whether the key just read (cb bytes at off in the pool) is pszKey; drops it. */
static bool KeyIs(READER *pr, size_t off, size_t cb, PCSZ pszKey)
{
    return cb == strlen(pszKey) && memcmp(pr->pl->pchPool + off, pszKey, cb) == 0;
}

/* Reads the members of an object after its '{', each through pfnMember. */
typedef bool (*PFNMEMBER)(READER *pr, size_t offKey, size_t cbKey, PVOID pv);

static bool ReadObject(READER *pr, PFNMEMBER pfnMember, PVOID pv)
{
    if (!Take(pr, '{'))
        return Fail(pr, "an object expected");
    if (Take(pr, '}'))
        return true;
    do {
        size_t offKey, cbKey;
        if (!ReadString(pr, &offKey, &cbKey) || !Take(pr, ':'))
            return Fail(pr, "a key and ':' expected");
        if (!pfnMember(pr, offKey, cbKey, pv))
            return false;
    } while (Take(pr, ','));
    return Take(pr, '}') || Fail(pr, "',' or '}' expected");
}

/* Reads a list after blanks: each element through pfnElement. */
typedef bool (*PFNELEMENT)(READER *pr);

static bool ReadList(READER *pr, PFNELEMENT pfnElement)
{
    if (!Take(pr, '['))
        return Fail(pr, "a list expected");
    if (Take(pr, ']'))
        return true;
    do {
        if (!pfnElement(pr))
            return false;
    } while (Take(pr, ','));
    return Take(pr, ']') || Fail(pr, "',' or ']' expected");
}

/* The members of an edit. */
static bool EditMember(READER *pr, size_t offKey, size_t cbKey, PVOID pv)
{
    EDITNOTE *pe = (EDITNOTE *)pv;

    if (KeyIs(pr, offKey, cbKey, "edit"))
        return ReadString(pr, &pe->offText, &pe->cbText);
    if (KeyIs(pr, offKey, cbKey, "script_line"))
        return ReadNumber(pr, &pe->ulScriptLine);
    return SkipValue(pr, 2);
}

static bool ReadEdit(READER *pr)
{
    EDITNOTE e;
    CHANGELIST *pl = pr->pl;

    memset(&e, 0, sizeof e);
    if (!ReadObject(pr, EditMember, &e))
        return false;
    if (!Grow((PVOID *)&pl->aEdit, pl->cEdits, &pl->cMaxEdits, sizeof *pl->aEdit))
        return Fail(pr, "out of memory");
    pl->aEdit[pl->cEdits++] = e;
    return true;
}

/* What a change's members were found. */
typedef struct _CHANGEREAD {
    CHANGE ch;
    ULONG flSeen;
} CHANGEREAD;

#define SEEN_EDIT 0x01
#define SEEN_LINE 0x02
#define SEEN_OLD 0x04
#define SEEN_NEW 0x08
#define SEEN_BEFORE 0x10
#define SEEN_AFTER 0x20
#define SEEN_ALL 0x3f

static bool ChangeMember(READER *pr, size_t offKey, size_t cbKey, PVOID pv)
{
    CHANGEREAD *pcr = (CHANGEREAD *)pv;
    CHANGE *pc = &pcr->ch;
    BOOL fThere;

    if (KeyIs(pr, offKey, cbKey, "edit"))
        return pcr->flSeen |= SEEN_EDIT, ReadNumber(pr, &pc->iEdit);
    if (KeyIs(pr, offKey, cbKey, "line"))
        return pcr->flSeen |= SEEN_LINE, ReadNumber(pr, &pc->ulLine);
    if (KeyIs(pr, offKey, cbKey, "old_line"))
        return ReadNumber(pr, &pc->ulOldLine);
    if (KeyIs(pr, offKey, cbKey, "offset")) {
        ULONG ulOffset;
        bool fOk = ReadNumber(pr, &ulOffset);
        pc->offText = ulOffset;
        return fOk;
    }
    if (KeyIs(pr, offKey, cbKey, "old"))
        return pcr->flSeen |= SEEN_OLD, ReadString(pr, &pc->offOld, &pc->cbOld);
    if (KeyIs(pr, offKey, cbKey, "new"))
        return pcr->flSeen |= SEEN_NEW, ReadString(pr, &pc->offNew, &pc->cbNew);
    if (KeyIs(pr, offKey, cbKey, "before")) {
        pcr->flSeen |= SEEN_BEFORE;
        bool fOk = ReadPart(pr, &fThere, &pc->offBefore, &pc->cbBefore);
        pc->fBefore = fThere;
        return fOk;
    }
    if (KeyIs(pr, offKey, cbKey, "after")) {
        pcr->flSeen |= SEEN_AFTER;
        bool fOk = ReadPart(pr, &fThere, &pc->offAfter, &pc->cbAfter);
        pc->fAfter = fThere;
        return fOk;
    }
    return SkipValue(pr, 2);
}

/* Whether cb bytes at pch could stand in a text: no NUL, no marker. */
static bool FitsText(const CHAR *pch, size_t cb)
{
    return cb == 0 || (memchr(pch, '\0', cb) == NULL && memchr(pch, 0x1a, cb) == NULL);
}

static bool ReadChange(READER *pr)
{
    CHANGEREAD cr;
    CHANGELIST *pl = pr->pl;

    memset(&cr, 0, sizeof cr);
    if (!ReadObject(pr, ChangeMember, &cr))
        return false;
    const CHANGE *pc = &cr.ch;
    if ((cr.flSeen & SEEN_ALL) != SEEN_ALL)
        return Fail(pr, "a change without edit, line, before, old, new or after");
    if (pc->cbOld == 0 && pc->cbNew == 0)
        return Fail(pr, "a change of no bytes");
    if (pc->ulLine == 0)
        return Fail(pr, "a change at line 0");
    if (!FitsText(ChangeBytes(pl, pc->offOld), pc->cbOld) ||
        !FitsText(ChangeBytes(pl, pc->offNew), pc->cbNew) ||
        !FitsText(ChangeBytes(pl, pc->offBefore), pc->cbBefore) ||
        !FitsText(ChangeBytes(pl, pc->offAfter), pc->cbAfter))
        return Fail(pr, "a change holds a NUL or the end-of-file marker");
    if ((pc->fBefore && pc->cbBefore == 0) || (pc->fAfter && pc->cbAfter == 0))
        return Fail(pr, "an empty line around a change");
    return AppendChange(pl, pc) || Fail(pr, "out of memory");
}

/* What a meaning's members were found. */
typedef struct _MEANINGREAD {
    MEANING m;
    ULONG flSeen;
} MEANINGREAD;

static bool MeaningMember(READER *pr, size_t offKey, size_t cbKey, PVOID pv)
{
    MEANINGREAD *pmr = (MEANINGREAD *)pv;
    MEANING *pm = &pmr->m;
    size_t off, cb;

    if (KeyIs(pr, offKey, cbKey, "edit"))
        return pmr->flSeen |= SEEN_EDIT, ReadNumber(pr, &pm->iEdit);
    if (KeyIs(pr, offKey, cbKey, "kind")) {
        if (!ReadString(pr, &off, &cb))
            return false;
        for (USHORT us = 1; us < sizeof apszMeaning / sizeof *apszMeaning; us++)
            if (cb == strlen(apszMeaning[us]) &&
                memcmp(ChangeBytes(pr->pl, off), apszMeaning[us], cb) == 0)
                pm->usKind = us;
        return pm->usKind != 0 || Fail(pr, "a meaning of an unknown kind");
    }
    if (KeyIs(pr, offKey, cbKey, "select"))
        return pmr->flSeen |= SEEN_LINE, ReadString(pr, &pm->offSelect, &pm->cbSelect);
    if (KeyIs(pr, offKey, cbKey, "value"))
        return pmr->flSeen |= SEEN_NEW, ReadString(pr, &pm->offValue, &pm->cbValue);
    if (KeyIs(pr, offKey, cbKey, "old")) {
        pmr->flSeen |= SEEN_OLD;
        return ReadPart(pr, &pm->fOld, &pm->offOld, &pm->cbOld);
    }
    return SkipValue(pr, 2);
}

/* Whether cb bytes at pch hold no NUL, no line end and no marker: a word of an edit. */
static bool FitsWord(const CHAR *pch, size_t cb)
{
    for (size_t i = 0; i < cb; i++)
        if (pch[i] == '\0' || pch[i] == '\r' || pch[i] == '\n' || pch[i] == 0x1a)
            return false;
    return true;
}

static bool ReadMeaning(READER *pr)
{
    MEANINGREAD mr;
    CHANGELIST *pl = pr->pl;

    memset(&mr, 0, sizeof mr);
    if (!ReadObject(pr, MeaningMember, &mr))
        return false;
    const MEANING *pm = &mr.m;
    if ((mr.flSeen & (SEEN_EDIT | SEEN_LINE | SEEN_NEW | SEEN_OLD)) !=
            (SEEN_EDIT | SEEN_LINE | SEEN_NEW | SEEN_OLD) ||
        pm->usKind == 0)
        return Fail(pr, "a meaning without edit, kind, select, value or old");
    if (pm->cbSelect == 0 || !FitsWord(ChangeBytes(pl, pm->offSelect), pm->cbSelect) ||
        !FitsWord(ChangeBytes(pl, pm->offValue), pm->cbValue) ||
        !FitsWord(ChangeBytes(pl, pm->offOld), pm->cbOld))
        return Fail(pr, "a meaning holds a NUL, a line end or the end-of-file marker");
    if (!Grow((PVOID *)&pl->aMeaning, pl->cMeanings, &pl->cMaxMeanings, sizeof *pl->aMeaning))
        return Fail(pr, "out of memory");
    pl->aMeaning[pl->cMeanings++] = *pm;
    return true;
}

/* The members of the record. */
typedef struct _RECORDREAD {
    bool fFormat, fVersion, fEdits, fChanges;
} RECORDREAD;

static bool RecordMember(READER *pr, size_t offKey, size_t cbKey, PVOID pv)
{
    RECORDREAD *prr = (RECORDREAD *)pv;
    size_t off, cb;

    if (KeyIs(pr, offKey, cbKey, "format")) {
        if (!ReadString(pr, &off, &cb))
            return false;
        prr->fFormat = cb == strlen(CSYSRECORD_FORMAT) &&
                       memcmp(ChangeBytes(pr->pl, off), CSYSRECORD_FORMAT, cb) == 0;
        return prr->fFormat || Fail(pr, "its format is not \"" CSYSRECORD_FORMAT "\"");
    }
    if (KeyIs(pr, offKey, cbKey, "version")) {
        ULONG ulVersion;
        if (!ReadNumber(pr, &ulVersion))
            return false;
        if (ulVersion != 1 && ulVersion != CSYSRECORD_VERSION) {
            snprintf(pr->pszReason, pr->cbReason,
                     "an undo record of version %lu; this csys reads versions 1 to %d",
                     (unsigned long)ulVersion, CSYSRECORD_VERSION);
            pr->fFailed = true;
            return false;
        }
        pr->pl->ulVersion = ulVersion;
        prr->fVersion = true;
        return true;
    }
    if (KeyIs(pr, offKey, cbKey, "file")) {
        if (!ReadString(pr, &pr->pl->offFile, &pr->pl->cbFile))
            return false;
        pr->pl->fFile = TRUE;
        return true;
    }
    if (KeyIs(pr, offKey, cbKey, "meanings"))
        return ReadList(pr, ReadMeaning);
    if (KeyIs(pr, offKey, cbKey, "edits"))
        return prr->fEdits = true, ReadList(pr, ReadEdit);
    if (KeyIs(pr, offKey, cbKey, "changes"))
        return prr->fChanges = true, ReadList(pr, ReadChange);
    return SkipValue(pr, 1);
}

APIRET ParseRecord(const CHAR *pch, size_t cb, CHANGELIST *pl, PSZ pszReason, size_t cbReason)
{
    READER r = {pch, pch + cb, pl, pszReason, cbReason, false};
    RECORDREAD rr = {false, false, false, false};

    ResetChanges(pl);
    pszReason[0] = '\0';
    bool fOk = ReadObject(&r, RecordMember, &rr);
    SkipBlanks(&r);
    if (fOk && r.pch != r.pchEnd)
        fOk = Fail(&r, "bytes after the record");
    if (fOk && !(rr.fFormat && rr.fVersion && rr.fEdits && rr.fChanges))
        fOk = Fail(&r, "format, version, edits or changes missing");
    for (ULONG i = 0; fOk && i < pl->cChanges; i++)
        if (pl->aChange[i].iEdit >= pl->cEdits)
            fOk = Fail(&r, "a change names no edit");
    for (ULONG i = 0; fOk && i < pl->cMeanings; i++)
        if (pl->aMeaning[i].iEdit >= pl->cEdits)
            fOk = Fail(&r, "a meaning names no edit");
    if (fOk && pl->ulVersion < 2)
        pl->cMeanings = 0; /* a record of version 1 undoes as it always did */
    if (fOk)
        return NO_ERROR;
    if (strstr(pszReason, "out of memory") != NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_INVALID_PARAMETER;
}

/* ---- The --json report ---- */

/* The lines of a change as the report counts them: added, replaced, removed. */
typedef struct _COUNTED {
    ULONG ulReplaced, cReplaced; /* the first line's number in the new text, and how many */
    ULONG ulAdded, cAdded;
    ULONG ulRemoved, cRemoved; /* in the text before the edit */
} COUNTED;

/*
** Pairs the change's old and new lines in order: a pair whose new line is
** the old one and a line end, and nothing else, is no replacement (a line
** end was added); one that added bytes to the line is.
*/
static COUNTED CountChange(const CHANGELIST *pl, const CHANGE *pc)
{
    const CHAR *pchOld = ChangeBytes(pl, pc->offOld), *pchNew = ChangeBytes(pl, pc->offNew);
    ULONG cOld = CountLines(pchOld, pc->cbOld), cNew = CountLines(pchNew, pc->cbNew);
    ULONG cPairs = cOld < cNew ? cOld : cNew;
    COUNTED c;

    memset(&c, 0, sizeof c);
    c.ulReplaced = pc->ulLine;
    c.cReplaced = cPairs;
    if (cPairs > 0 && !EndsLine(pchOld, pc->cbOld)) { /* the last pair: a line end added? */
        size_t offO = 0, offN = 0;
        for (ULONG i = 0; i + 1 < cPairs; i++) {
            offO += LineSpan(pchOld + offO, pc->cbOld - offO);
            offN += LineSpan(pchNew + offN, pc->cbNew - offN);
        }
        size_t cbO = pc->cbOld - offO, cbN = LineSpan(pchNew + offN, pc->cbNew - offN);
        const CHAR *pchEnd = pchNew + offN + cbO; /* what the new line has past the old */
        bool fLineEnd = (cbN == cbO + 1 && (pchEnd[0] == '\r' || pchEnd[0] == '\n')) ||
                        (cbN == cbO + 2 && pchEnd[0] == '\r' && pchEnd[1] == '\n');
        if (fLineEnd && memcmp(pchOld + offO, pchNew + offN, cbO) == 0)
            c.cReplaced--; /* the old line, and after it nothing but its new line end */
    }
    c.ulAdded = pc->ulLine + cPairs;
    c.cAdded = cNew - cPairs;
    c.ulRemoved = pc->ulOldLine + cPairs;
    c.cRemoved = cOld - cPairs;
    return c;
}

/* Writes the line numbers of one kind of every change of edit iEdit, as a list. */
static bool PutLines(FILE *pf, const CHANGELIST *pl, ULONG iEdit, int iKind, ULONG *pcLines)
{
    bool fOk = fputs("[", pf) >= 0;
    ULONG cLines = 0;

    for (ULONG i = 0; fOk && i < pl->cChanges; i++) {
        if (pl->aChange[i].iEdit != iEdit)
            continue;
        COUNTED c = CountChange(pl, &pl->aChange[i]);
        ULONG ulFirst = iKind == 0 ? c.ulAdded : iKind == 1 ? c.ulReplaced : c.ulRemoved;
        ULONG cOf = iKind == 0 ? c.cAdded : iKind == 1 ? c.cReplaced : c.cRemoved;
        for (ULONG j = 0; fOk && j < cOf; j++)
            fOk = fprintf(pf, "%s%lu", cLines++ == 0 ? "" : ", ", (unsigned long)(ulFirst + j)) > 0;
    }
    *pcLines = cLines;
    return fOk && fputs("]", pf) >= 0;
}

BOOL WriteEditReport(FILE *pf, PCSZ pszFile, BOOL fChanged, const CHANGELIST *pl)
{
    static PCSZ const apszKind[] = {"added", "replaced", "removed"};
    bool fOk = fputs("{\"file\": ", pf) >= 0 && PutString(pf, pszFile, strlen(pszFile)) &&
               fprintf(pf, ", \"changed\": %s, \"edits\": [", fChanged ? "true" : "false") > 0;

    for (ULONG i = 0; fOk && i < pl->cEdits; i++) {
        const EDITNOTE *pe = &pl->aEdit[i];
        ULONG acLines[3] = {0, 0, 0}, cChanges = 0;
        for (ULONG j = 0; j < pl->cChanges; j++)
            cChanges += pl->aChange[j].iEdit == i;
        fOk = fputs(i == 0 ? "\n  {\"edit\": " : ",\n  {\"edit\": ", pf) >= 0 &&
              PutString(pf, ChangeBytes(pl, pe->offText), pe->cbText) &&
              fprintf(pf, ", \"script_line\": %lu", (unsigned long)pe->ulScriptLine) > 0;
        for (int k = 0; fOk && k < 3; k++)
            fOk = fprintf(pf, ", \"%s\": ", apszKind[k]) > 0 && PutLines(pf, pl, i, k, &acLines[k]);
        int cKinds = (acLines[0] != 0) + (acLines[1] != 0) + (acLines[2] != 0);
        PCSZ pszAction = cChanges == 0     ? "unchanged"
                         : cKinds != 1     ? (cKinds == 0 ? "replaced" : "changed")
                         : acLines[0] != 0 ? "added"
                         : acLines[1] != 0 ? "replaced"
                                           : "removed";
        fOk = fOk && fprintf(pf, ", \"action\": \"%s\"}", pszAction) > 0;
    }
    fOk = fOk && fputs(pl->cEdits != 0 ? "\n]}\n" : "]}\n", pf) >= 0;
    return fOk;
}
