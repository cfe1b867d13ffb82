/*
** Statement lookup: CsysQuery, and behind it the search for the last
** matching line, fast.  A test on four bytes around each byte of the text,
** 16 or 32 bytes at a time where the processor has vectors, leaves almost
** no candidates, and each candidate is confirmed by the line test the plain
** search makes.  The paths of the search are in csysscan.h.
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
**       or L[2] or L[4] is at most 0x20 (the vector test: the lower of the
**       two, unsigned, is at most 0x20 or from 0x80 on).
** "b equals P[i] ignoring case" is (b | m) == (P[i] | m), where m is 0x20
** for a letter and 0 otherwise: for an upper-case letter or a non-letter
** P[i] exactly ToUpper(b) == P[i]; a lower-case P[i] matches no line.
** The vector test is (1) to (3); the byte test, TryByte, is (1) and (2).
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
** Each path flags at least what the byte test or the vector test flags,
** so none misses a candidate.
**
** Extra flags are harmless.  A flagged byte counts only when blanks lead
** back from it to a line's start (the text's start, or a byte after CR or
** LF) and LineMatches confirms that line: the test FindLastLinePlain makes
** on the same lines.  Every path searches the text from its end backwards,
** block by block, and within a block from its last flagged byte down, so
** the first line confirmed is the result, since a later line's first byte
** after its blanks lies after every byte of an earlier line.
**
** Every byte from the text's start to its end is tested once: each path
** moves one position pch from the end down to the start, and tests the
** bytes it passes, each exactly once.  The scalar path (SCAN_SCALAR) tests
** them all by the byte test.  The SSE2 and AVX2 paths test the three last
** bytes by the byte test (after them the vector test cannot read four
** bytes on), then blocks of 64 bytes by the vector test, 16 or 32 at a time
** (SSE2: four tests of 16; AVX2: two of 32), while a byte lies before the
** block; what is left, less than 65 bytes, goes 16 at a time while a byte
** lies before them, and the last at most 16 by the byte test.  A vector
** test of the W bytes at pch reads from pch - 1 to pch + W + 3: after the
** text's start and up to its end byte, never past it.
**
** The search is linear.  Confirming a flagged byte walks back over the
** blanks just before it, which end at that byte, so no blank is walked
** twice; and LineMatches runs only for a line's first byte after its
** blanks, once a line, reading no further than the line's end.
**
** The dispatch.  CsysQuery runs the fastest path this processor has: AVX2
** where __builtin_cpu_supports finds it (the processor has it and the
** system saves its registers), SSE2 on every other x86-64, the scalar path
** on other machines.  The choice is made once, on the first query, and
** kept in one word read and written atomically; threads that make their
** first queries at the same time each make the same choice and store the
** same value, so every query sees either no choice yet or the one choice.
** Each path is built for its own instruction set (AVX2 by a target
** attribute, so the rest of the library needs no more than x86-64's SSE2)
** and none is called on a processor that lacks it.  The tests, the fuzzer
** and the benchmark run each path the machine has through FindLastLineBy.
*/
#include "csysscan.h"

#include <string.h>

#include "csys.h"
#include "csysint.h"

#if CSYS_SCAN_X86
/* The path that queries run, chosen on the first; SCAN_PATHS until then. */
static int s_iScanPath = SCAN_PATHS;
#endif

/*
** Start of the last line, from pszText on, whose formatted form begins with
** pszPrefix (at least one byte), or NULL when none does, by the fastest
** path of this processor.  Reads the text up to its end and nothing after.
*/
static PSZ FindLastLine(PSZ pszText, PCSZ pszPrefix)
{
#if CSYS_SCAN_X86
    int iPath = __atomic_load_n(&s_iScanPath, __ATOMIC_RELAXED);

    if (iPath == SCAN_PATHS) {
        iPath = (int)BestScanPath();
        __atomic_store_n(&s_iScanPath, iPath, __ATOMIC_RELAXED);
    }
    return FindLastLineBy((SCANPATH)iPath, pszText, pszPrefix);
#else
    return FindLastLineBy(SCAN_SCALAR, pszText, pszPrefix);
#endif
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
