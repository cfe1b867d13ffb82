/*
** get and list: the statements the engine finds, printed as text (the
** values as bytes, escaped on a terminal) or as one JSON document.
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "csysrun.h"
#include "textrules.h"

/*
** The name the line is a SET statement of, into szName: the formatted
** line's text between "SET " and the first '=', as get finds the line by
** it (a name the engine takes).  false for any other line.
*/
static bool SetName(PCSZ pszLine, PSZ szName)
{
    CHAR szFormatted[CSYS_CCH_WORK];

    CsysFormatLine(pszLine, szFormatted);
    if (strncmp(szFormatted, "SET ", 4) != 0)
        return false;
    PCSZ pchEqual = strchr(szFormatted + 4, '=');
    size_t cchName = pchEqual != NULL ? (size_t)(pchEqual - szFormatted - 4) : 0;
    if (cchName == 0 || cchName > CSYS_MAX_NAME)
        return false;
    memcpy(szName, szFormatted + 4, cchName);
    szName[cchName] = '\0';
    return CsysSelectorReason("SET", szName) == CSYS_REASON_NONE;
}

/*
** A SET statement the walk found: its line and its name as written, as
** offsets into the text (which is at most 4 MiB and its growth, well below
** 2^26): eight bytes a statement, less than the shortest SET line takes.
*/
typedef struct _SETSEEN {
    ULONG offLine;
    ULONG flKey; /* the name's offset << 6 | its length (at most CSYS_MAX_NAME) */
} SETSEEN;

#define KEY_OFFSET(fl) ((fl) >> 6)
#define KEY_LENGTH(fl) ((fl)&0x3F)

typedef struct _SEEN {
    PSZ pszText;
    SETSEEN *a; /* the SET statements; then the last of each name, in file order */
    size_t c, cRoom;
    PSZ apszLastOne[64]; /* of each keyword of one value (by its row), the last statement */
} SEEN;

static bool Keep(SEEN *ps, PSZ pszLine, const CSYSSTMT *pst)
{
    if (ps->c == ps->cRoom) {
        size_t cNew = ps->cRoom != 0 ? 2 * ps->cRoom : 64;
        SETSEEN *aNew = (SETSEEN *)realloc(ps->a, cNew * sizeof *aNew);
        if (aNew == NULL)
            return false;
        ps->a = aNew, ps->cRoom = cNew;
    }
    ps->a[ps->c].offLine = (ULONG)(pszLine - ps->pszText);
    ps->a[ps->c].flKey = (ULONG)(pst->pchKey - ps->pszText) << 6 | (pst->cchKey & 0x3F);
    ps->c++;
    return true;
}

/* The row of the statement's keyword in the table. */
static ULONG RowOf(PCSZ pszKeyword)
{
    ULONG i = 0;
    for (PCSZ psz; (psz = CsysKeywordAt(i, NULL)) != NULL && psz != pszKeyword; i++)
        ;
    return i;
}

static PSZ s_pszSorted; /* the text the comparisons read */

/* By name, ignoring ASCII case, then by place: the last of each name comes last. */
static int CompareByName(const void *pv1, const void *pv2)
{
    const SETSEEN *p1 = (const SETSEEN *)pv1, *p2 = (const SETSEEN *)pv2;
    PCSZ pch1 = s_pszSorted + KEY_OFFSET(p1->flKey), pch2 = s_pszSorted + KEY_OFFSET(p2->flKey);
    ULONG cch1 = KEY_LENGTH(p1->flKey), cch2 = KEY_LENGTH(p2->flKey);

    for (ULONG i = 0; i < cch1 && i < cch2; i++)
        if (ToUpper(pch1[i]) != ToUpper(pch2[i]))
            return (UCHAR)ToUpper(pch1[i]) < (UCHAR)ToUpper(pch2[i]) ? -1 : 1;
    if (cch1 != cch2)
        return cch1 < cch2 ? -1 : 1;
    return p1->offLine < p2->offLine ? -1 : p1->offLine > p2->offLine;
}

/*
** Sorts the c entries in place, by pfnCompare (heapsort: qsort may take a
** copy of them all, which would pass the memory a look may take).
*/
static void SortInPlace(SETSEEN *a, size_t c, int (*pfnCompare)(const void *, const void *))
{
    for (size_t cHeap = c, iRoot = c / 2;;) {
        if (iRoot > 0) {
            iRoot--; /* building the heap: each parent sinks into place */
        } else if (cHeap > 1) {
            SETSEEN t = a[0]; /* the largest goes behind the heap, which shrinks */
            a[0] = a[--cHeap];
            a[cHeap] = t;
        } else {
            return;
        }
        for (size_t i = iRoot, iChild; (iChild = 2 * i + 1) < cHeap; i = iChild) {
            if (iChild + 1 < cHeap && pfnCompare(&a[iChild], &a[iChild + 1]) < 0)
                iChild++;
            if (pfnCompare(&a[i], &a[iChild]) >= 0)
                break;
            SETSEEN t = a[i];
            a[i] = a[iChild];
            a[iChild] = t;
        }
    }
}

static int CompareByPlace(const void *pv1, const void *pv2)
{
    const SETSEEN *p1 = (const SETSEEN *)pv1, *p2 = (const SETSEEN *)pv2;

    return p1->offLine < p2->offLine ? -1 : p1->offLine > p2->offLine;
}

/*
** The first walk: the SET statements (of the selector, for get) and of
** each keyword of one value the last; then of each SET name only the last
** is kept, in file order.  false when out of memory.
*/
static bool SeeStatements(PSZ pszText, PCSZ pszKeyword, PCSZ pszKey, SEEN *ps)
{
    CHAR szName[CSYS_MAX_NAME + 1];
    CSYSSTMT st;
    size_t cKept = 0;

    /* for get, room for every SET statement of the name at once, so that no growth leaves room
       unused; list's room grows as the walk finds its statements */
    if (pszKeyword != NULL && CsysKeywordKind(pszKeyword) == CSYS_KW_SET) {
        ps->cRoom = CsysCountStatements(pszText, "SET", pszKey);
        if (ps->cRoom != 0 && (ps->a = (SETSEEN *)malloc(ps->cRoom * sizeof *ps->a)) == NULL)
            return false;
    }

    for (PSZ pszLine = CsysNextStatement(pszText, NULL, pszKeyword, pszKey, &st); pszLine != NULL;
         pszLine = CsysNextStatement(pszText, pszLine, pszKeyword, pszKey, &st)) {
        if (st.usKind == CSYS_KW_SET) {
            if (SetName(pszLine, szName) && !Keep(ps, pszLine, &st))
                return false;
        } else if (st.usKind == CSYS_KW_ONE) {
            ULONG iRow = RowOf(st.pszKeyword);
            if (iRow < sizeof ps->apszLastOne / sizeof ps->apszLastOne[0])
                ps->apszLastOne[iRow] = pszLine;
        }
    }
    if (ps->c == 0)
        return true;
    s_pszSorted = pszText;
    SortInPlace(ps->a, ps->c, CompareByName);
    for (size_t i = 0; i < ps->c; i++) {
        bool fLast = i + 1 == ps->c;
        if (!fLast) {
            SETSEEN a = ps->a[i], b = ps->a[i + 1];
            a.offLine = b.offLine = 0; /* the names alone */
            fLast = CompareByName(&a, &b) != 0;
        }
        if (fLast)
            ps->a[cKept++] = ps->a[i];
    }
    ps->c = cKept;
    SortInPlace(ps->a, ps->c, CompareByPlace);
    return true;
}

/* Writes a statement as the output form asks; fFirst: the first one written. */
static void PrintStatement(const CSYSARGS *pa, const CSYSSTMT *pst, PCSZ pszName, ULONG ulLine,
                           bool fFirst, BOOL fTerminal)
{
    static PCSZ const apszKind[] = {"", "one", "load", "devinfo", "set", ""};
    bool fGet = pa->usCommand == CSYSCMD_GET, fAll = (pa->flOptions & CSYSCMD_ALL) != 0;
    bool fMany = pst->usKind == CSYS_KW_LOAD || pst->usKind == CSYS_KW_DEVINFO;

    if ((pa->flOptions & CSYSCMD_JSON) != 0) {
        printf("%s\n  {\"line\": %lu, \"kind\": \"%s\", \"name\": ", fFirst ? "" : ",",
               (unsigned long)ulLine, apszKind[pst->usKind]);
        WriteJsonString(stdout, pszName, strlen(pszName));
        if (fMany) {
            fputs(", \"key\": ", stdout);
            WriteJsonString(stdout, pst->pchKey, pst->cchKey);
        }
        fputs(", \"value\": ", stdout);
        WriteJsonString(stdout, pst->pchValue, pst->cchValue);
        fputc('}', stdout);
        return;
    }
    if (!fGet) {
        if (fAll && pst->usKind == CSYS_KW_SET)
            fputs("SET ", stdout);
        WriteBytes(stdout, pszName, strlen(pszName), fTerminal);
        fputc('=', stdout);
    }
    WriteBytes(stdout, pst->pchValue, pst->cchValue, fTerminal);
    fputc('\n', stdout);
}

/*
** The second walk prints, in file order: for get those of the selector (of
** a one-value kind the last), for list each SET name's last, with --all
** also each one-value keyword's last and every line of many of a kind.
** Returns how many it printed.
*/
static size_t PrintStatements(const CSYSARGS *pa, PSZ pszText, PCSZ pszKeyword, PCSZ pszKey,
                              const SEEN *ps, BOOL fTerminal)
{
    bool fGet = pa->usCommand == CSYSCMD_GET, fAll = (pa->flOptions & CSYSCMD_ALL) != 0;
    CHAR szName[CSYS_MAX_NAME + 1];
    PSZ pchCounted = pszText;
    ULONG ulLine = 1;
    size_t iSet = 0, cPrinted = 0;
    CSYSSTMT st;

    for (PSZ pszLine = CsysNextStatement(pszText, NULL, pszKeyword, pszKey, &st); pszLine != NULL;
         pszLine = CsysNextStatement(pszText, pszLine, pszKeyword, pszKey, &st)) {
        if (st.usKind == CSYS_KW_SET) {
            if (iSet == ps->c || ps->a[iSet].offLine != (ULONG)(pszLine - pszText))
                continue;
            iSet++;
            SetName(pszLine, szName);
        } else if (!fGet && !fAll) {
            continue;
        } else if (st.usKind == CSYS_KW_ONE && ps->apszLastOne[RowOf(st.pszKeyword)] != pszLine) {
            continue;
        } else {
            snprintf(szName, sizeof szName, "%s", st.pszKeyword);
        }
        for (; pchCounted < pszLine; pchCounted++) /* the lines before it, in one pass */
            ulLine += EndsLineAt(pchCounted);
        PrintStatement(pa, &st, szName, ulLine, cPrinted == 0, fTerminal);
        cPrinted++;
    }
    return cPrinted;
}

int LookText(const CSYSARGS *pa, PSZ pszText, BOOL fTerminal)
{
    bool fJson = (pa->flOptions & CSYSCMD_JSON) != 0;
    PCSZ pszKeyword = NULL, pszKey = NULL;
    NAMED named;
    SEEN seen;

    memset(&seen, 0, sizeof seen);
    seen.pszText = pszText;
    if (pa->usCommand == CSYSCMD_GET) {
        ULONG ulReason = ParseSelector(pa->ppszOperands[0], TRUE, &named);
        if (ulReason != CSYS_REASON_NONE) { /* refused input is trouble, with the reason */
            Report(pa->pszFile, "\"%s\": %s", pa->ppszOperands[0], CsysReason(ulReason));
            return CSYSCMD_EXIT_TROUBLE;
        }
        pszKeyword = named.szKeyword;
        pszKey = named.pszKey;
    }
    if (!SeeStatements(pszText, pszKeyword, pszKey, &seen)) {
        Report(pa->pszFile, "out of memory");
        free(seen.a);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if (fJson) {
        fputs("{\"file\": ", stdout);
        WriteJsonString(stdout, pa->pszFile, strlen(pa->pszFile));
        fputs(", \"statements\": [", stdout);
    }
    size_t c = PrintStatements(pa, pszText, pszKeyword, pszKey, &seen, fTerminal);
    if (fJson)
        fputs(c == 0 ? "]}\n" : "\n]}\n", stdout);
    free(seen.a);
    return pa->usCommand == CSYSCMD_GET && c == 0 ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
}
