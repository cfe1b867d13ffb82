/*
** The search for the last line of a text whose formatted form begins with a
** prefix (internal, not installed).  FindLastLinePlain walks the lines one
** by one and is the reference that the tests and the fuzzer hold the
** engine's search to.  The engine's search, fast, has three paths: a byte
** at a time (SCAN_SCALAR), 16 bytes at a time with SSE2 and 32 with AVX2;
** FindLastLineBy runs any of them that this build and processor can run, so
** that the tests, the fuzzer and the benchmark reach each one, and
** CsysQuery (csysscan.cpp, which holds the proof of the paths and their
** dispatch) runs the best of them.  Everything here is static inline: the
** library defines no name for any of it.  All decide a line by
** LineMatches, which compares it in place.
**
** The lines of a text are those NextLine steps through: the text's start,
** and every byte after a run of CR and LF, up to the end of the text (its
** first 0x1A, or its NUL).  The formatted form of a line is FormatLine's
** (csys.h).
*/
#ifndef CSYS_CSYSSCAN_H
#define CSYS_CSYSSCAN_H

#include <stdint.h>
#include <string.h>

#include "csysint.h"
#include "csysprim.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CSYS_SCAN_X86 1
#define CSYS_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define CSYS_SCAN_X86 0
#endif

/* Whether an '=' stands on the line at pch, from pch on. */
static inline BOOL EqualFollows(PCSZ pch)
{
    for (; !IsLineEnd(*pch); pch++)
        if (*pch == '=')
            return TRUE;
    return FALSE;
}

/*
** Whether the formatted form of the line at pszLine begins with the
** cchPrefix bytes at pszPrefix, decided on the line in place.  The form is
** the line after its leading blanks, upper-cased, less at most one run of
** blanks: the first run that starts at or after pchCut (four bytes on when
** the line opens with "SET" and a blank, else at once) and before the
** line's first '=', when it starts right at pchCut of such a SET line or
** ends at that '=' (FormatLine).  Before that run, and after it, the form is
** the line's own bytes, so they are compared where they stand.
*/
static inline BOOL LineMatches(PCSZ pszLine, PCSZ pszPrefix, size_t cchPrefix)
{
    PCSZ pch = pszLine;
    PCSZ pchCut;
    BOOL fSetRun;          /* the line opens with "SET" and a blank: a run may follow it */
    BOOL fCutDone = FALSE; /* the run is dropped, or can no longer be */
    size_t i;

    while (IsBlank(*pch))
        pch++;
    fSetRun = BeginsWithSetBlank(pch);
    pchCut = fSetRun ? pch + 4 : pch;
    for (i = 0; i < cchPrefix; i++, pch++) {
        if (!fCutDone && pch >= pchCut && IsBlank(*pch)) {
            PCSZ pchAfter = pch;
            while (IsBlank(*pchAfter))
                pchAfter++;
            /* no '=' came before: the run after "SET " goes when an '=' follows, any other
               when the '=' ends it */
            if (fSetRun && pch == pchCut ? EqualFollows(pchAfter) : *pchAfter == '=')
                pch = pchAfter;
            fCutDone = TRUE;
        }
        if (*pch == '=')
            fCutDone = TRUE; /* a run after the first '=' stays */
        if (IsLineEnd(*pch) || ToUpper(*pch) != pszPrefix[i])
            return FALSE;
    }
    return TRUE;
}

/*
** Start of the last line, from pszText on, whose formatted form begins with
** pszPrefix, or NULL when none does: every line in turn.
*/
static inline PSZ FindLastLinePlain(PSZ pszText, PCSZ pszPrefix)
{
    size_t cchPrefix = strlen(pszPrefix);
    PSZ pszFound = NULL;
    PSZ psz;

    for (psz = pszText; psz != NULL; psz = NextLine(psz))
        if (LineMatches(psz, pszPrefix, cchPrefix))
            pszFound = psz;
    return pszFound;
}

/* The paths of the engine's search, each faster than the one before. */
typedef enum {
    SCAN_SCALAR, /* a byte at a time: every machine */
    SCAN_SSE2,   /* 16 bytes at a time: every x86-64 */
    SCAN_AVX2,   /* 32 bytes at a time: an x86-64 with AVX2 */
    SCAN_PATHS
} SCANPATH;

/*
** One search: the text, the prefix, and its anchor: the byte the test
** looks for (the prefix's fifth for a SET statement, else its first), and
** how many bytes other than blanks may stand between a line's start and
** the anchor (the "SET" before the fifth, or none).
*/
typedef struct {
    PSZ pszText;
    PCSZ pszPrefix;
    size_t cchPrefix;
    UCHAR chOr, chWant; /* a byte b is the anchor if (b | chOr) == chWant */
    size_t cReach;      /* bytes other than blanks before the anchor on its line */
} SCAN;

/* Readies the search for pszPrefix in the text at pszText. */
static inline void StartScan(SCAN *pScan, PSZ pszText, PCSZ pszPrefix)
{
    UCHAR chAnchor = (UCHAR)pszPrefix[0];

    pScan->pszText = pszText;
    pScan->pszPrefix = pszPrefix;
    pScan->cchPrefix = strlen(pszPrefix);
    pScan->cReach = 0;
    if (strncmp(pszPrefix, "SET ", 4) == 0 && pScan->cchPrefix >= 5 && !IsBlank(pszPrefix[4])) {
        chAnchor = (UCHAR)pszPrefix[4];
        pScan->cReach = 3;
    }
    pScan->chOr = (chAnchor >= 'A' && chAnchor <= 'Z') ? 0x20 : 0;
    pScan->chWant = (UCHAR)(chAnchor | pScan->chOr);
}

/*
** The line that holds the flagged byte pch, if pch can be its anchor (no
** more than cReach bytes other than blanks before it on the line) and the
** line matches; else NULL.
*/
static inline PSZ ConfirmAt(const SCAN *pScan, PSZ pch)
{
    size_t cOther = 0;

    for (; pch > pScan->pszText && !IsNewline(pch[-1]); pch--)
        if (!IsBlank(pch[-1]) && cOther++ == pScan->cReach)
            return NULL;
    return LineMatches(pch, pScan->pszPrefix, pScan->cchPrefix) ? pch : NULL;
}

/* The byte test at pch, and the line confirmed where it holds, or NULL. */
static inline PSZ TryByte(const SCAN *pScan, PSZ pch)
{
    if (((UCHAR)*pch | pScan->chOr) == pScan->chWant &&
        (pch == pScan->pszText || (UCHAR)pch[-1] <= 0x20))
        return ConfirmAt(pScan, pch);
    return NULL;
}

/* The bytes from pch down to the text's start, one at a time (the scalar path). */
static inline PSZ ScanBytesDown(const SCAN *pScan, PSZ pch)
{
    PSZ psz;

    while (pch > pScan->pszText)
        if ((psz = TryByte(pScan, --pch)) != NULL)
            return psz;
    return NULL;
}

#if CSYS_SCAN_X86
/* The line confirmed at the last byte that flBlock flags of the 64 at pch, or NULL. */
static inline PSZ ConfirmBlock(const SCAN *pScan, PSZ pch, uint64_t flBlock)
{
    PSZ psz;

    while (flBlock != 0) {
        int i = 63 - __builtin_clzll(flBlock);
        if ((psz = ConfirmAt(pScan, pch + i)) != NULL)
            return psz;
        flBlock &= ~((uint64_t)1 << i);
    }
    return NULL;
}

/* The vector test on the 16 bytes at pch, which has a byte before it: 0xFF where it holds. */
static inline __m128i Flags16(const SCAN *pScan, PCSZ pch)
{
    __m128i v = _mm_loadu_si128((const __m128i *)pch);
    __m128i vBefore = _mm_loadu_si128((const __m128i *)(pch - 1));
    __m128i fAnchor = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8((char)pScan->chOr)),
                                     _mm_set1_epi8((char)pScan->chWant));
    /* signed: a byte from 0x21 to 0x7F is above 0x20, any other is taken for a blank */
    return _mm_andnot_si128(_mm_cmpgt_epi8(vBefore, _mm_set1_epi8(0x20)), fAnchor);
}

/* The bytes from pch down to the text's start, 16 at a time, then one at a time. */
static inline PSZ Scan16Down(const SCAN *pScan, PSZ pch)
{
    PSZ psz;

    while (pch - pScan->pszText >= 17) {
        unsigned fl = (unsigned)_mm_movemask_epi8(Flags16(pScan, pch -= 16));
        if (fl != 0 && (psz = ConfirmBlock(pScan, pch, fl)) != NULL)
            return psz;
    }
    return ScanBytesDown(pScan, pch);
}

/* The SSE2 path: blocks of 64 bytes from the end down, then Scan16Down. */
static inline PSZ FindLastLineSse2(PSZ pszText, PCSZ pszPrefix)
{
    PSZ pch = TextEnd(pszText); /* the bytes from pch to the end are tested */
    PSZ psz;
    SCAN scan;

    StartScan(&scan, pszText, pszPrefix);
    while (pch - pszText >= 65) {
        __m128i f0, f1, f2, f3;
        pch -= 64;
        f0 = Flags16(&scan, pch);
        f1 = Flags16(&scan, pch + 16);
        f2 = Flags16(&scan, pch + 32);
        f3 = Flags16(&scan, pch + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(f0, f1), _mm_or_si128(f2, f3))) != 0) {
            uint64_t fl = (uint64_t)(unsigned)_mm_movemask_epi8(f0) |
                          (uint64_t)(unsigned)_mm_movemask_epi8(f1) << 16 |
                          (uint64_t)(unsigned)_mm_movemask_epi8(f2) << 32 |
                          (uint64_t)(unsigned)_mm_movemask_epi8(f3) << 48;
            if ((psz = ConfirmBlock(&scan, pch, fl)) != NULL)
                return psz;
        }
    }
    return Scan16Down(&scan, pch);
}

/* Whether the processor runs AVX2 (and the system keeps its registers). */
static inline BOOL HasAvx2(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? TRUE : FALSE;
}

/* The vector test on the 32 bytes at pch, which has a byte before it: 0xFF where it holds. */
CSYS_TARGET_AVX2 static inline __m256i Flags32(const SCAN *pScan, PCSZ pch)
{
    __m256i v = _mm256_loadu_si256((const __m256i *)pch);
    __m256i vBefore = _mm256_loadu_si256((const __m256i *)(pch - 1));
    __m256i fAnchor = _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8((char)pScan->chOr)),
                                        _mm256_set1_epi8((char)pScan->chWant));
    return _mm256_andnot_si256(_mm256_cmpgt_epi8(vBefore, _mm256_set1_epi8(0x20)), fAnchor);
}

/* The flags of the 64 bytes of f0 and f1 as one word, the first byte's in bit 0. */
CSYS_TARGET_AVX2 static inline uint64_t Mask64(__m256i f0, __m256i f1)
{
    return (uint64_t)(unsigned)_mm256_movemask_epi8(f0) |
           (uint64_t)(unsigned)_mm256_movemask_epi8(f1) << 32;
}

/*
** The blocks of 128 bytes below *ppch, from the end down, while a byte lies
** before them: the line confirmed, or NULL with *ppch at the last tested.
*/
CSYS_TARGET_AVX2 static inline PSZ Scan128Down(const SCAN *pScan, PSZ *ppch)
{
    PSZ pch = *ppch;
    PSZ psz = NULL;

    /* the bytes above the last 32-byte boundary below pch, so that the blocks' loads align */
    if (pch - pScan->pszText >= 33 && ((uintptr_t)pch & 31) != 0) {
        unsigned cAbove = (unsigned)((uintptr_t)pch & 31);
        uint64_t fl = (uint64_t)(unsigned)_mm256_movemask_epi8(Flags32(pScan, pch - 32));
        if ((psz = ConfirmBlock(pScan, pch - 32, fl >> (32 - cAbove) << (32 - cAbove))) != NULL)
            return psz;
        pch -= cAbove;
    }
    while (psz == NULL && pch - pScan->pszText >= 129) {
        __m256i f0, f1, f2, f3, fAny;
        pch -= 128;
        f0 = Flags32(pScan, pch);
        f1 = Flags32(pScan, pch + 32);
        f2 = Flags32(pScan, pch + 64);
        f3 = Flags32(pScan, pch + 96);
        fAny = _mm256_or_si256(_mm256_or_si256(f0, f1), _mm256_or_si256(f2, f3));
        if (!_mm256_testz_si256(fAny, fAny) &&
            (psz = ConfirmBlock(pScan, pch + 64, Mask64(f2, f3))) == NULL)
            psz = ConfirmBlock(pScan, pch, Mask64(f0, f1));
    }
    *ppch = pch;
    return psz;
}

/*
** The AVX2 path: Scan128Down, then Scan16Down.  The upper halves of the
** vector registers are cleared before any other code runs, which would
** otherwise be slowed down by them on some processors.
*/
CSYS_TARGET_AVX2 static inline PSZ FindLastLineAvx2(PSZ pszText, PCSZ pszPrefix)
{
    PSZ pch = TextEnd(pszText); /* the bytes from pch to the end are tested */
    PSZ psz;
    SCAN scan;

    StartScan(&scan, pszText, pszPrefix);
    psz = Scan128Down(&scan, &pch);
    _mm256_zeroupper();
    return psz != NULL ? psz : Scan16Down(&scan, pch);
}
#endif

/* Whether this build and processor can run the path. */
static inline BOOL ScanPathRuns(SCANPATH path)
{
    switch (path) {
    case SCAN_SCALAR:
        return TRUE;
#if CSYS_SCAN_X86
    case SCAN_SSE2:
        return TRUE;
    case SCAN_AVX2:
        return HasAvx2();
#endif
    default:
        return FALSE;
    }
}

/* The fastest path that this build and processor can run. */
static inline SCANPATH BestScanPath(void)
{
    return ScanPathRuns(SCAN_AVX2) ? SCAN_AVX2 : ScanPathRuns(SCAN_SSE2) ? SCAN_SSE2 : SCAN_SCALAR;
}

/* The path's name, as the tests and the benchmark show it. */
static inline PCSZ ScanPathName(SCANPATH path)
{
    return path == SCAN_AVX2 ? "avx2" : path == SCAN_SSE2 ? "sse2" : "scalar";
}

/*
** Start of the last line, from pszText on, whose formatted form begins with
** pszPrefix (at least one byte), or NULL when none does, by the path, which
** must be one that ScanPathRuns takes.  Reads the text up to its end and
** nothing after it.
*/
static inline PSZ FindLastLineBy(SCANPATH path, PSZ pszText, PCSZ pszPrefix)
{
    if (IsBlank(pszPrefix[0]))
        return NULL; /* no formatted line begins with a blank */
#if CSYS_SCAN_X86
    if (path == SCAN_AVX2)
        return FindLastLineAvx2(pszText, pszPrefix);
    if (path == SCAN_SSE2)
        return FindLastLineSse2(pszText, pszPrefix);
#endif
    SCAN scan;
    (void)path;
    StartScan(&scan, pszText, pszPrefix);
    return ScanBytesDown(&scan, TextEnd(pszText));
}

/*
** The search forward: the first line, from pszFrom (taken for a line start)
** on, whose formatted form begins with pszPrefix, or NULL when none does.
** FindFirstLinePlain walks the lines one by one, the reference; the fast
** search tests the same anchor bytes as the search for the last line, from
** the start up, and confirms each flagged byte in turn: the lines hold
** their flagged bytes in the text's order, so the first line confirmed is
** the first that matches.  It reads nothing before pszFrom, nothing after
** the text's end, and of the text no more than a piece past the line found.
*/
static inline PSZ FindFirstLinePlain(PSZ pszFrom, PCSZ pszPrefix)
{
    size_t cchPrefix = strlen(pszPrefix);

    for (PSZ psz = pszFrom; psz != NULL; psz = NextLine(psz))
        if (LineMatches(psz, pszPrefix, cchPrefix))
            return psz;
    return NULL;
}

/*
** The end of the next piece of the text from pch on, at most cbMost bytes
** long: the text's marker or NUL within them, else pch + cbMost; *pfLast
** whether the text ends there.  Reads nothing after the text's end, and
** only as far as the search has come, so that a line found early costs no
** walk to the text's end.
*/
static inline PSZ PieceEnd(PSZ pch, size_t cbMost, BOOL *pfLast)
{
    size_t cb = strnlen(pch, cbMost);
    PSZ pchMark = (PSZ)memchr(pch, TEXT_EOF_MARK, cb);

    *pfLast = pchMark != NULL || cb < cbMost;
    return pchMark != NULL ? pchMark : pch + cb;
}

/*
** A further test of a line the search forward found (NULL: none): the
** search goes on past a line the test refuses.  pv is the test's own.
*/
typedef BOOL (*LINETEST)(PCSZ pszLine, const void *pv);

/* The line confirmed at the flagged byte pch that the test takes, or NULL. */
static inline PSZ TakeAt(const SCAN *pScan, PSZ pch, LINETEST pfnTakes, const void *pv)
{
    PSZ psz = ConfirmAt(pScan, pch);

    return psz != NULL && (pfnTakes == NULL || pfnTakes(psz, pv)) ? psz : NULL;
}

/* The bytes from pch up to pchEnd, one at a time (the scalar path forward). */
static inline PSZ ScanBytesUp(const SCAN *pScan, PSZ pch, PSZ pchEnd, LINETEST pfnTakes,
                              const void *pv)
{
    PSZ psz;

    for (; pch < pchEnd; pch++)
        if (((UCHAR)*pch | pScan->chOr) == pScan->chWant &&
            (pch == pScan->pszText || (UCHAR)pch[-1] <= 0x20) &&
            (psz = TakeAt(pScan, pch, pfnTakes, pv)) != NULL)
            return psz;
    return NULL;
}

#if CSYS_SCAN_X86
/*
** The blocks of 64 bytes from *ppch (which has a byte before it) up to
** pchEnd, two vectors of 32 at a time: the first line confirmed that the
** test takes, or NULL with *ppch past the blocks tested.  The flags of a
** block are taken as a word, and the upper halves of the vector registers
** cleared, before any line is confirmed.
*/
CSYS_TARGET_AVX2 static inline PSZ Scan64Up(const SCAN *pScan, PSZ *ppch, PSZ pchEnd,
                                            LINETEST pfnTakes, const void *pv)
{
    PSZ pch = *ppch, psz;

    for (; pchEnd - pch >= 64; pch += 64) {
        uint64_t fl = Mask64(Flags32(pScan, pch), Flags32(pScan, pch + 32));
        if (fl == 0)
            continue;
        _mm256_zeroupper();
        for (; fl != 0; fl &= fl - 1)
            if ((psz = TakeAt(pScan, pch + __builtin_ctzll(fl), pfnTakes, pv)) != NULL)
                return psz;
    }
    _mm256_zeroupper();
    *ppch = pch;
    return NULL;
}
#endif

/*
** The search forward by the path: the text piece by piece, each twice as
** long as the one before up to 4 KiB, with AVX2 64 bytes at a time, then
** with SSE2 16 bytes at a time (the first byte alone: none before it is
** read), and the rest of each piece one at a time, or all of it one at a
** time.
*/
static inline PSZ ScanUp(SCANPATH path, PSZ pszFrom, PCSZ pszPrefix, LINETEST pfnTakes,
                         const void *pv)
{
    PSZ pch = pszFrom, psz;
    BOOL fLast = FALSE;
    size_t cbPiece = 64;
    SCAN scan;

    if (*pch == '\0' || *pch == TEXT_EOF_MARK)
        return NULL;
    (void)path;
    StartScan(&scan, pszFrom, pszPrefix);
    if ((psz = ScanBytesUp(&scan, pch, pch + 1, pfnTakes, pv)) != NULL)
        return psz;
    for (pch++; !fLast;) {
        PSZ pchEnd = PieceEnd(pch, cbPiece, &fLast);
#if CSYS_SCAN_X86
        if (path == SCAN_AVX2 && (psz = Scan64Up(&scan, &pch, pchEnd, pfnTakes, pv)) != NULL)
            return psz;
        for (; path != SCAN_SCALAR && pchEnd - pch >= 16; pch += 16) {
            unsigned fl = (unsigned)_mm_movemask_epi8(Flags16(&scan, pch));
            for (; fl != 0; fl &= fl - 1)
                if ((psz = TakeAt(&scan, pch + __builtin_ctz(fl), pfnTakes, pv)) != NULL)
                    return psz;
        }
#endif
        if ((psz = ScanBytesUp(&scan, pch, pchEnd, pfnTakes, pv)) != NULL)
            return psz;
        pch = pchEnd;
        if (cbPiece < 4096)
            cbPiece *= 2;
    }
    return NULL;
}

/*
** The first line from pszFrom on (NULL: none) whose formatted form begins
** with pszPrefix (at least one byte) and that pfnTakes takes (NULL: every
** such line), by the path, one that ScanPathRuns takes.
*/
static inline PSZ FindFirstLineBy(SCANPATH path, PSZ pszFrom, PCSZ pszPrefix, LINETEST pfnTakes,
                                  const void *pv)
{
    if (pszFrom == NULL || IsBlank(pszPrefix[0]))
        return NULL; /* no formatted line begins with a blank */
    return ScanUp(path, pszFrom, pszPrefix, pfnTakes, pv);
}

#ifdef __cplusplus
extern "C" {
#endif

/* The last line of the text whose formatted form begins with pszPrefix, by the best path. */
PSZ FindLastLine(PSZ pszText, PCSZ pszPrefix) CSYS_HIDDEN_AS(FindLastLine);

/* The first line from pszFrom (NULL: none) on that begins so and pfnTakes takes, by the best path.
 */
PSZ FindFirstLine(PSZ pszFrom, PCSZ pszPrefix, LINETEST pfnTakes, const void *pv)
    CSYS_HIDDEN_AS(FindFirstLine);

#ifdef __cplusplus
}
#endif

#endif /* CSYS_CSYSSCAN_H */
