/*
** Statement lookup: CsysQuery, and behind it the search for the last
** matching line, fast.  A test on four bytes around each byte of the text,
** sixteen bytes at a time where the compiler has vectors, leaves almost no
** candidates, and each candidate is confirmed by the line test the plain
** search makes.
**
** Let L be a line's bytes from its first byte after the leading blanks (at
** pch) to its end, P the prefix and n its length.  The formatted form F is
** L upper-cased less at most one run of blanks: the first that starts at
** L[4] or later when L opens with "SET" and a blank, else at L[1] or later
** (L[0] is no blank), if an '=' follows it.  The test flags pch when
**   (1) pch is the text's start or the byte before it is at most 0x20 (the
**       vector test takes any from 0x80 on as well);
**   (2) L[0] equals P[0] ignoring case; and,
**   (3) if P opens with "SET " and n >= 5, L[4] equals P[4] ignoring case
**       or L[2] or L[4] is at most 0x20 (the vector test: or from 0x80 on).
** "b equals P[i] ignoring case" is (b | m) == (P[i] | m), where m is 0x20
** for a letter and 0 otherwise: for an upper-case letter or a non-letter
** P[i] exactly ToUpper(b) == P[i]; a lower-case P[i] matches no line.
**
** No candidate is missed.  Let F begin with P.  L[0] is no blank and is
** never dropped, so F[0] = ToUpper(L[0]) = P[0]: (2).  The byte before L is
** a blank, CR or LF, or L starts the text: (1).  For (3), let the dropped
** run start at L[s] and hold r blanks (no run dropped: s is infinite).  If
** s >= 5, F[4] = ToUpper(L[4]) = P[4].  If s = 4, L[4] is a blank; if
** s = 2, L[2] is.  If s = 1, F[1..3] = "ET " stands at L[1+r..3+r], so
** L[4] is a blank when r = 1 and L[2] is when r >= 2.  And s = 3 cannot
** be: L[0..2] would be F[0..2] = "SET" and L[3] a blank, so L would open
** with "SET" and a blank, where no run starts before L[4].  As F is L less
** some blanks, L holds at least n bytes: the bytes tested lie on the line.
**
** Extra flags are harmless.  A flagged byte counts only when blanks lead
** back from it to a line's start (the text's start, or a byte after CR or
** LF) and LineMatches confirms that line: the test FindLastLinePlain makes
** on the same lines.  The text is searched from its end backwards and the
** first line confirmed is the result, since a later line's first byte
** after its blanks lies after every byte of an earlier line.
**
** Every byte from the text's start to its end is tested once: by the vector
** test where the sixteen bytes, the byte before them and the four after
** them lie within the text (its end byte included), else by (1) and (2)
** alone, which every matching line's first byte passes as well.
*/
#include "csysscan.h"

#include <string.h>

#include "csys.h"
#include "csysint.h"

/* One search: the text, the prefix, and the bytes that (2) and (3) want. */
typedef struct {
    PSZ pszText;
    PCSZ pszPrefix;
    size_t cchPrefix;
    UCHAR chOrFirst, chWantFirst; /* (2): L[0] passes if (L[0] | chOrFirst) == chWantFirst */
    UCHAR chOrFifth, chWantFifth; /* (3): the same for L[4]; 0xFF, 0xFF pass every byte */
} SCAN;

static void StartScan(SCAN *pScan, PSZ pszText, PCSZ pszPrefix)
{
    UCHAR chFirst = (UCHAR)pszPrefix[0], chFifth;

    pScan->pszText = pszText;
    pScan->pszPrefix = pszPrefix;
    pScan->cchPrefix = strlen(pszPrefix);
    pScan->chOrFirst = (chFirst >= 'A' && chFirst <= 'Z') ? 0x20 : 0;
    pScan->chWantFirst = (UCHAR)(chFirst | pScan->chOrFirst);
    pScan->chOrFifth = pScan->chWantFifth = 0xFF; /* (3) does not apply */
    if (strncmp(pszPrefix, "SET ", 4) == 0 && pScan->cchPrefix >= 5) {
        chFifth = (UCHAR)pszPrefix[4];
        pScan->chOrFifth = (chFifth >= 'A' && chFifth <= 'Z') ? 0x20 : 0;
        pScan->chWantFifth = (UCHAR)(chFifth | pScan->chOrFifth);
    }
}

/* The line whose leading blanks end at the flagged byte pch, if it matches; else NULL. */
static PSZ Confirm(const SCAN *pScan, PSZ pch)
{
    while (pch > pScan->pszText && IsBlank(pch[-1]))
        pch--;
    if ((pch == pScan->pszText || IsNewline(pch[-1])) &&
        LineMatches(pch, pScan->pszPrefix, pScan->cchPrefix))
        return pch;
    return NULL;
}

/* Tests (1) and (2) at pch, and confirms pch where they hold. */
static PSZ TryByte(const SCAN *pScan, PSZ pch)
{
    if (((UCHAR)*pch | pScan->chOrFirst) == pScan->chWantFirst &&
        (pch == pScan->pszText || (UCHAR)pch[-1] <= 0x20))
        return Confirm(pScan, pch);
    return NULL;
}

#if defined(__GNUC__)
typedef UCHAR Bytes16 __attribute__((vector_size(16)));
typedef signed char Signed16 __attribute__((vector_size(16)));

/* The test of (1) to (3) on the 16 bytes at pch: 0xFF where it holds. */
static inline Bytes16 Flags16(const SCAN *pScan, PCSZ pch)
{
    Bytes16 vBefore, v, v2, v4, vLow, fFirst, fFifth, fNoGap, fNoBlank;

    memcpy(&vBefore, pch - 1, sizeof vBefore);
    memcpy(&v, pch, sizeof v);
    memcpy(&v2, pch + 2, sizeof v2);
    memcpy(&v4, pch + 4, sizeof v4);
    vLow = v2 < v4 ? v2 : v4; /* the lower of L[2] and L[4] */
    fFirst = (Bytes16)((v | pScan->chOrFirst) == pScan->chWantFirst);
    fFifth = (Bytes16)((v4 | pScan->chOrFifth) == pScan->chWantFifth);
    /* signed: a byte from 0x21 to 0x7F is above 0x20, any other is taken for a blank */
    fNoGap = (Bytes16)((Signed16)vBefore > 0x20);
    fNoBlank = (Bytes16)((Signed16)vLow > 0x20);
    return ~fNoGap & fFirst & ~(fNoBlank & ~fFifth);
}

static inline BOOL AnyFlag(Bytes16 f)
{
    uint64_t aw[2];

    memcpy(aw, &f, sizeof aw);
    return (aw[0] | aw[1]) != 0;
}

/* The line confirmed at the last flagged byte of the 16 at pch that confirms one, or NULL. */
static PSZ ConfirmFlagged(const SCAN *pScan, PSZ pch, Bytes16 f)
{
    PSZ psz;

    for (int i = 15; i >= 0; i--)
        if (f[i] != 0 && (psz = Confirm(pScan, pch + i)) != NULL)
            return psz;
    return NULL;
}
#endif

/*
** Start of the last line, from pszText on, whose formatted form begins with
** pszPrefix (at least one byte), or NULL when none does.  Reads the text up
** to its end and nothing after it.
*/
static PSZ FindLastLine(PSZ pszText, PCSZ pszPrefix)
{
    PSZ pchEnd = TextEnd(pszText);
    PSZ pch = pchEnd; /* the bytes from pch to the end are tested */
    PSZ psz;
    SCAN scan;

    StartScan(&scan, pszText, pszPrefix);
#if defined(__GNUC__)
    /* the three last bytes, after which the vector test cannot read four */
    while (pch > pszText && pch + 3 > pchEnd)
        if ((psz = TryByte(&scan, --pch)) != NULL)
            return psz;
    /* blocks of 64 bytes and then of 16, each with a byte before it */
    while (pch - pszText >= 65) {
        Bytes16 f0, f1, f2, f3;
        pch -= 64;
        f0 = Flags16(&scan, pch);
        f1 = Flags16(&scan, pch + 16);
        f2 = Flags16(&scan, pch + 32);
        f3 = Flags16(&scan, pch + 48);
        if (AnyFlag(f0 | f1 | f2 | f3) && ((psz = ConfirmFlagged(&scan, pch + 48, f3)) != NULL ||
                                           (psz = ConfirmFlagged(&scan, pch + 32, f2)) != NULL ||
                                           (psz = ConfirmFlagged(&scan, pch + 16, f1)) != NULL ||
                                           (psz = ConfirmFlagged(&scan, pch, f0)) != NULL))
            return psz;
    }
    while (pch - pszText >= 17) {
        Bytes16 f = Flags16(&scan, pch -= 16);
        if (AnyFlag(f) && (psz = ConfirmFlagged(&scan, pch, f)) != NULL)
            return psz;
    }
#endif
    while (pch > pszText)
        if ((psz = TryByte(&scan, --pch)) != NULL)
            return psz;
    return NULL;
}

PSZ CsysQuery(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PSZ pszRetValue)
{
    CHAR szLeftOfEqual[CSYS_CCH_PREFIX];
    PSZ pszFound = NULL;

    if (pszRetValue != NULL)
        pszRetValue[0] = '\0';
    if (pszFileBuff == NULL || !IsUsableName(usType, pszOptStr))
        return NULL;
    BuildAssignment(usType, pszOptStr, szLeftOfEqual);
    pszFound = FindLastLine(pszFileBuff, szLeftOfEqual);
    if (pszFound != NULL && pszRetValue != NULL) {
        PSZ pszValue = ValueOf(pszFound);
        size_t cch = LineLength(pszValue);
        if (cch > CSYS_CCH_WORK - 1)
            cch = CSYS_CCH_WORK - 1;
        memcpy(pszRetValue, pszValue, cch);
        pszRetValue[cch] = '\0';
    }
    return pszFound;
}
