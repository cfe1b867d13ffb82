/*
** The csys command's unified diff: lines split after LF, compared whole,
** the shortest edit found by Myers' greedy algorithm; the lines written as
** their bytes are (what patch applies), or with every byte shown so that
** CR LF, the marker 0x1A and any other byte can be told apart.
*/
#include <stdlib.h>
#include <string.h>

#include "csyscmd.h"
#include "textrules.h"

#define DIFF_CONTEXT 3
/* Beyond this many inserted and deleted lines between the common start and
   end, the lines between them are shown as all removed and all added: the
   diff stays exact, only no longer the shortest. */
#define DIFF_MAX_EDITS 1000

typedef struct _LINE {
    const CHAR *pch;
    size_t cb;
} LINE;

/*
** The visible form of one byte: as EscapeByte shows it, a backslash doubled
** so that the form reads back unambiguously; returns its length (at most 4).
*/
static size_t ShowByte(UCHAR ch, PSZ pszOut)
{
    if (ch != '\\')
        return EscapeByte(ch, pszOut);
    pszOut[0] = pszOut[1] = '\\';
    return 2;
}

/* Writes the shown form of cb bytes; false when pf failed. */
static bool WriteShown(FILE *pf, const CHAR *pch, size_t cb)
{
    CHAR achOut[1024];
    size_t cchOut = 0;

    for (size_t i = 0; i < cb; i++) {
        if (cchOut + TEXT_CCH_ESCAPED_BYTE > sizeof achOut) {
            if (fwrite(achOut, 1, cchOut, pf) != cchOut)
                return false;
            cchOut = 0;
        }
        cchOut += ShowByte((UCHAR)pch[i], achOut + cchOut);
    }
    return fwrite(achOut, 1, cchOut, pf) == cchOut;
}

/* Splits cb bytes after each LF into aLine (NULL: only counts); returns the count. */
static size_t SplitLines(const CHAR *pch, size_t cb, LINE *aLine)
{
    size_t cLines = 0, iStart = 0;

    while (iStart < cb) {
        const CHAR *pchLF = (const CHAR *)memchr(pch + iStart, '\n', cb - iStart);
        size_t iEnd = pchLF != NULL ? (size_t)(pchLF - pch) + 1 : cb;
        if (aLine != NULL) {
            aLine[cLines].pch = pch + iStart;
            aLine[cLines].cb = iEnd - iStart;
        }
        cLines++;
        iStart = iEnd;
    }
    return cLines;
}

static bool SameLine(const LINE *pa, const LINE *pb)
{
    return pa->cb == pb->cb && memcmp(pa->pch, pb->pch, pa->cb) == 0;
}

/*
** The shortest edit script from a[0..n) to b[0..m) into achScript, one
** byte per step: 'E' a line kept, 'D' one of a removed, 'I' one of b added.
** Returns the number of steps, or 0 with fTooMany set when more than
** DIFF_MAX_EDITS edits are needed, or (size_t)-1 when out of memory.
*/
static size_t EditScript(const LINE *a, size_t n, const LINE *b, size_t m, PCHAR achScript,
                         bool *pfTooMany)
{
    size_t cMax = n + m < DIFF_MAX_EDITS ? n + m : DIFF_MAX_EDITS;
    LONG *aV = (LONG *)malloc((2 * cMax + 3) * sizeof *aV);
    LONG *aTrace = NULL; /* V[-d..d] of each round d, at d * d */
    size_t cbTrace = 0, cSteps = 0;
    LONG d, k, x = 0, y = 0, lEnd = -1;
    const LONG off = (LONG)cMax + 1;

    *pfTooMany = false;
    if (aV == NULL)
        return (size_t)-1;
    aV[off + 1] = 0;
    for (d = 0; d <= (LONG)cMax && lEnd < 0; d++) {
        size_t cbNeed = (size_t)(d + 1) * (size_t)(d + 1) * sizeof *aTrace;
        if (cbNeed > cbTrace) {
            size_t cbNew = cbTrace * 2 > cbNeed ? cbTrace * 2 : cbNeed;
            LONG *aNew = (LONG *)realloc(aTrace, cbNew);
            if (aNew == NULL) {
                free(aTrace);
                free(aV);
                return (size_t)-1;
            }
            aTrace = aNew;
            cbTrace = cbNew;
        }
        for (k = -d; k <= d; k += 2) {
            if (k == -d || (k != d && aV[off + k - 1] < aV[off + k + 1]))
                x = aV[off + k + 1]; /* down: a line of b added */
            else
                x = aV[off + k - 1] + 1; /* right: a line of a removed */
            y = x - k;
            while (x < (LONG)n && y < (LONG)m && SameLine(&a[x], &b[y]))
                x++, y++;
            aV[off + k] = x;
            if (x >= (LONG)n && y >= (LONG)m)
                lEnd = d;
        }
        memcpy(aTrace + (size_t)d * (size_t)d, aV + off - d, (size_t)(2 * d + 1) * sizeof *aTrace);
    }
    free(aV);
    if (lEnd < 0) {
        free(aTrace);
        *pfTooMany = true;
        return 0;
    }

    /* Back from (n, m): each round's edit, then the run of kept lines before it. */
    x = (LONG)n, y = (LONG)m;
    for (d = lEnd; d > 0; d--) {
        const LONG *aPrev = aTrace + (size_t)(d - 1) * (size_t)(d - 1) + (d - 1); /* by k */
        LONG kPrev, xPrev, yPrev;
        k = x - y;
        bool fAdd = k == -d || (k != d && aPrev[k - 1] < aPrev[k + 1]);
        kPrev = fAdd ? k + 1 : k - 1;
        xPrev = aPrev[kPrev];
        yPrev = xPrev - kPrev;
        while (x > (fAdd ? xPrev : xPrev + 1) && y > (fAdd ? yPrev + 1 : yPrev)) {
            achScript[cSteps++] = 'E';
            x--, y--;
        }
        achScript[cSteps++] = fAdd ? 'I' : 'D';
        x = xPrev, y = yPrev;
    }
    while (x > 0 && y > 0) {
        achScript[cSteps++] = 'E';
        x--, y--;
    }
    free(aTrace);
    for (size_t i = 0; i < cSteps / 2; i++) {
        CHAR ch = achScript[i];
        achScript[i] = achScript[cSteps - 1 - i];
        achScript[cSteps - 1 - i] = ch;
    }
    return cSteps;
}

/* "-START,COUNT" as diff -u writes it: COUNT left out when 1, START the line before when 0. */
static bool WriteRange(FILE *pf, char chSign, size_t iStart, size_t cLines)
{
    if (cLines == 1)
        return fprintf(pf, "%c%zu", chSign, iStart + 1) > 0;
    return fprintf(pf, "%c%zu,%zu", chSign, cLines == 0 ? iStart : iStart + 1, cLines) > 0;
}

/* Writes one line of a hunk after its sign, in the form asked for. */
static bool WriteLine(FILE *pf, USHORT usForm, const LINE *pl)
{
    if (usForm == CSYSCMD_DIFF_VISIBLE)
        return WriteShown(pf, pl->pch, pl->cb) && fputc('\n', pf) >= 0;
    if (fwrite(pl->pch, 1, pl->cb, pf) != pl->cb)
        return false;
    return pl->cb > 0 && pl->pch[pl->cb - 1] == '\n'
               ? true
               : fputs("\n\\ No newline at end of file\n", pf) >= 0;
}

/* Writes the hunks of the script over the lines aOld and aNew. */
static bool WriteHunks(FILE *pf, USHORT usForm, const CHAR *achScript, size_t cSteps,
                       const LINE *aOld, const LINE *aNew)
{
    size_t i = 0, iOld = 0, iNew = 0, iPrevEnd = 0;

    while (i < cSteps) {
        if (achScript[i] == 'E') {
            i++, iOld++, iNew++;
            continue;
        }
        size_t cBack = i - iPrevEnd < DIFF_CONTEXT ? i - iPrevEnd : DIFF_CONTEXT;
        size_t iStart = i - cBack, iEnd = cSteps, j = i;
        for (;;) {
            size_t cKept = 0;
            while (j < cSteps && achScript[j] != 'E')
                j++;
            while (j + cKept < cSteps && achScript[j + cKept] == 'E')
                cKept++;
            if (j + cKept == cSteps || cKept > 2 * DIFF_CONTEXT) {
                iEnd = j + (cKept < DIFF_CONTEXT ? cKept : DIFF_CONTEXT);
                break;
            }
            j += cKept;
        }
        size_t cOld = 0, cNew = 0;
        for (j = iStart; j < iEnd; j++) {
            cOld += achScript[j] != 'I';
            cNew += achScript[j] != 'D';
        }
        iOld -= cBack, iNew -= cBack;
        if (fputs("@@ ", pf) < 0 || !WriteRange(pf, '-', iOld, cOld) || fputc(' ', pf) < 0 ||
            !WriteRange(pf, '+', iNew, cNew) || fputs(" @@\n", pf) < 0)
            return false;
        for (j = iStart; j < iEnd; j++) {
            CHAR ch = achScript[j];
            const LINE *pl = ch == 'I' ? &aNew[iNew] : &aOld[iOld];
            if (fputc(ch == 'E'   ? ' '
                      : ch == 'D' ? '-'
                                  : '+',
                      pf) < 0 ||
                !WriteLine(pf, usForm, pl))
                return false;
            iOld += ch != 'I';
            iNew += ch != 'D';
        }
        i = iPrevEnd = iEnd;
    }
    return true;
}

/* The name in a header: as given, or escaped when it holds a byte that is not printable ASCII. */
static bool WriteName(FILE *pf, PCSZ pszName)
{
    size_t cch = strlen(pszName);
    bool fPlain = true;

    for (size_t i = 0; i < cch; i++)
        fPlain = fPlain && (UCHAR)pszName[i] >= 0x20 && (UCHAR)pszName[i] < 0x7f;
    return WriteBytes(pf, pszName, cch, !fPlain) && fputc('\n', pf) >= 0;
}

APIRET WriteDiff(FILE *pf, USHORT usForm, PCSZ pszName, const CHAR *pchOld, size_t cbOld,
                 const CHAR *pchNew, size_t cbNew)
{
    size_t cOld, cNew, cFront = 0, cBack = 0, cSteps, cMid;
    LINE *aOld, *aNew;
    PCHAR achScript;
    bool fTooMany, fWritten;

    if (cbOld == cbNew && memcmp(pchOld, pchNew, cbOld) == 0)
        return NO_ERROR;
    cOld = SplitLines(pchOld, cbOld, NULL);
    cNew = SplitLines(pchNew, cbNew, NULL);
    aOld = (LINE *)malloc((cOld + 1) * sizeof *aOld);
    aNew = (LINE *)malloc((cNew + 1) * sizeof *aNew);
    achScript = (PCHAR)malloc(cOld + cNew + 1);
    if (aOld == NULL || aNew == NULL || achScript == NULL) {
        free(aOld), free(aNew), free(achScript);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    SplitLines(pchOld, cbOld, aOld);
    SplitLines(pchNew, cbNew, aNew);

    while (cFront < cOld && cFront < cNew && SameLine(&aOld[cFront], &aNew[cFront]))
        cFront++;
    while (cBack < cOld - cFront && cBack < cNew - cFront &&
           SameLine(&aOld[cOld - 1 - cBack], &aNew[cNew - 1 - cBack]))
        cBack++;
    memset(achScript, 'E', cFront);
    cMid = EditScript(aOld + cFront, cOld - cFront - cBack, aNew + cFront, cNew - cFront - cBack,
                      achScript + cFront, &fTooMany);
    if (cMid == (size_t)-1) {
        free(aOld), free(aNew), free(achScript);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (fTooMany) {
        cMid = (cOld - cFront - cBack) + (cNew - cFront - cBack);
        memset(achScript + cFront, 'D', cOld - cFront - cBack);
        memset(achScript + cFront + (cOld - cFront - cBack), 'I', cNew - cFront - cBack);
    }
    cSteps = cFront + cMid + cBack;
    memset(achScript + cFront + cMid, 'E', cBack);

    fWritten = fputs("--- ", pf) >= 0 && WriteName(pf, pszName) && fputs("+++ ", pf) >= 0 &&
               WriteName(pf, pszName) && WriteHunks(pf, usForm, achScript, cSteps, aOld, aNew);
    free(aOld), free(aNew), free(achScript);
    return fWritten ? NO_ERROR : ERROR_WRITE_FAULT;
}
