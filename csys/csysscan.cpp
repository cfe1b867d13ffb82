/*
** Statement lookup: CsysQuery, and behind it the search for the last
** matching line, fast.  A test on two bytes at each byte of the text, 16
** or 32 bytes at a time where the processor has vectors, leaves few
** candidates, and each is confirmed by the line test the plain search
** makes.  The paths of the search are in csysscan.h; why they find what the
** plain search finds, and how one is chosen, is told here.
**
** Let L be a line's bytes from its start to its end, P the prefix and n
** its length.  The formatted form F is L less its leading blanks,
** upper-cased, less at most one run of blanks (LineMatches).  The anchor
** is P[4] when P opens with "SET ", n >= 5 and P[4] is no blank, and then
** the reach is 3; else the anchor is P[0] and the reach 0.  The test flags
** a byte when
**   (1) it equals the anchor ignoring case, and
**   (2) it is the text's first, or the byte before it is at most 0x20
**       (the vector test takes one from 0x80 on as well).
** "b equals A ignoring case" is (b | m) == (A | m), where m is 0x20 for a
** letter and 0 otherwise: for an upper-case letter or a non-letter A
** exactly ToUpper(b) == A; a lower-case A matches no line.  Every path
** makes this test: the scalar path on a byte at a time (TryByte), SSE2 on
** 16 (Flags16), AVX2 on 32 (Flags32).
**
** No candidate is missed.  Let F begin with P, k be the anchor's index (4
** or 0) and x the byte of L that becomes F[k]: ToUpper(x) = P[k], (1).
** Reach 0: F[0] is L's first byte after the leading blanks, no blank and
** never dropped; the byte before x is a blank, CR or LF, or x starts the
** text, (2); only blanks lie between the line's start and x.  Reach 3:
** F[0..3] is "SET " and F[4] no blank.  The byte of L just before x became
** F[3], a blank, or is the last of the dropped run, a blank: (2).  Before x
** the line holds its leading blanks, the bytes that became F[0..3] and
** perhaps the dropped run: blanks, and the three bytes of "SET".  So in
** either case a walk back from x over blanks and at most reach other bytes
** reaches the line's start.
**
** Extra flags are harmless.  A flagged byte counts only when that walk
** from it reaches a line's start (the text's start, or a byte after CR or
** LF) and LineMatches confirms that line: the test FindLastLinePlain makes
** on the same lines.  Every path searches from the text's end backwards,
** block by block, and within a block from its last flagged byte down.  A
** flagged byte confirms only its own line, and a later line's bytes all
** lie after an earlier line's, so the first line confirmed is the result.
**
** Every byte from the text's start to its end is tested once: each path
** moves one position pch from the end down to the start and tests the
** bytes it passes, each once.  The scalar path tests them one at a time.
** SSE2 tests blocks of 64 bytes, as four vectors of 16, while a byte lies
** before the block.  AVX2 first tests the bytes above the last 32-byte
** boundary below the end (the 32 bytes below the end as one vector, the
** flags of those under the boundary dropped), so that its blocks' loads
** align, then blocks of 128 bytes, as four vectors of 32, while a byte lies
** before the block.  Both take what is left 16 at a time while a byte lies
** before them, the last 16 at most one at a time.  A vector test of the W
** bytes at pch reads from pch - 1 to pch + W - 1: within the text, below
** its end byte.
**
** The search is linear.  The walk from a flagged byte passes blanks and at
** most reach other bytes, and stops at the next one.  The flagged bytes are
** no blanks (a prefix whose first byte is a blank matches no line and is
** not searched), so a byte is walked over only from the flagged bytes
** among the reach + 1 bytes other than blanks after it: at most 4 times.
** LineMatches runs only where a walk reaches a line's start, so at most 4
** times a line (from the flagged bytes among its first 4 bytes other than
** blanks), and reads no further than the line's end.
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
** and none is called on a processor that lacks it; the AVX2 path clears
** the vectors' upper halves before other code runs, which some processors
** would run slowly after it.  The tests, the fuzzer and the benchmark run
** each path the machine has through FindLastLineBy.
*/
#include "csysscan.h"

#include <string.h>

#include "csys.h"
#include "csysint.h"

#if CSYS_SCAN_X86
/* The path that queries and edits run, chosen on the first; SCAN_PATHS until then. */
static int s_iScanPath = SCAN_PATHS;
#endif

/* The path of this processor's searches. */
static SCANPATH ScanPath(void)
{
#if CSYS_SCAN_X86
    int iPath = __atomic_load_n(&s_iScanPath, __ATOMIC_RELAXED);

    if (iPath == SCAN_PATHS) {
        iPath = (int)BestScanPath();
        __atomic_store_n(&s_iScanPath, iPath, __ATOMIC_RELAXED);
    }
    return (SCANPATH)iPath;
#else
    return SCAN_SCALAR;
#endif
}

/*
** Start of the last line, from pszText on, whose formatted form begins with
** pszPrefix (at least one byte), or NULL when none does, by the fastest
** path of this processor.  Reads the text up to its end and nothing after.
*/
PSZ FindLastLine(PSZ pszText, PCSZ pszPrefix)
{
    return FindLastLineBy(ScanPath(), pszText, pszPrefix);
}

/* The first line from pszFrom on that begins with pszPrefix and the test takes, by the same path.
 */
PSZ FindFirstLine(PSZ pszFrom, PCSZ pszPrefix, LINETEST pfnTakes, const void *pv)
{
    return FindFirstLineBy(ScanPath(), pszFrom, pszPrefix, pfnTakes, pv);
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
