/*
** get and list: the statements the engine finds, printed as text (the
** values as bytes, escaped on a terminal) or as one JSON document.  One
** walk of the engine keeps each statement to print, in file order; a later
** statement of the same SET name, or of the same keyword of one value,
** drops the one kept before it, found through a table of the names.
*/
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "csysrun.h"
#include "textrules.h"

/*
** A statement the walk kept, as offsets into the text (which is at most
** 4 MiB and its growth, well below 2^32).
*/
typedef struct _KEPT {
    ULONG offLine;
    ULONG offValue, cchValue;
    ULONG offKey, cchKey; /* the key as written; for SET the name */
    UCHAR iRow;           /* the keyword's row of the table */
    UCHAR fDropped;       /* a later statement of its name or keyword took its place */
} KEPT;

#define C_ROWS 64 /* more than the table holds */
#define NO_KEPT 0xFFFFFFFFu

typedef struct _SEEN {
    PSZ pszText;
    KEPT *a; /* the statements, in file order */
    size_t c, cRoom;
    ULONG *aiSlot; /* of each SET name (by its hash), the index of its last in a; NO_KEPT */
    size_t cSlots, cNames;
    ULONG aiLastOne[C_ROWS];   /* of each keyword of one value (by its row), its last; NO_KEPT */
    PCSZ apszRow[C_ROWS];      /* the table's keywords, by row */
    ULONG cRows;
    PCSZ apszCache[C_ROWS];    /* a keyword met before, by its address, and its row */
    UCHAR aiCache[C_ROWS];
} SEEN;

/* The row of the table whose keyword is at pszKeyword (an address the table gave). */
static ULONG RowOf(SEEN *ps, PCSZ pszKeyword)
{
    size_t iCache = ((uintptr_t)pszKeyword >> 3) % C_ROWS;
    ULONG i = 0;

    if (ps->apszCache[iCache] == pszKeyword)
        return ps->aiCache[iCache];
    while (i < ps->cRows && ps->apszRow[i] != pszKeyword)
        i++;
    ps->apszCache[iCache] = pszKeyword;
    ps->aiCache[iCache] = (UCHAR)i;
    return i;
}

/* The hash of the cch bytes at pch, ignoring ASCII case (FNV-1a). */
static ULONG NameHash(PCSZ pch, size_t cch)
{
    ULONG ul = 2166136261u;

    for (size_t i = 0; i < cch; i++)
        ul = (ul ^ (UCHAR)ToUpper(pch[i])) * 16777619u;
    return ul;
}

/* Whether the names of the two statements are the same, ignoring ASCII case. */
static bool SameName(PCSZ pszText, const KEPT *p1, const KEPT *p2)
{
    PCSZ pch1 = pszText + p1->offKey, pch2 = pszText + p2->offKey;

    if (p1->cchKey != p2->cchKey)
        return false;
    for (ULONG i = 0; i < p1->cchKey; i++)
        if (ToUpper(pch1[i]) != ToUpper(pch2[i]))
            return false;
    return true;
}

/* The slot of the name of the statement a[iKept]: its own, or the empty one it would take. */
static ULONG *SlotOf(SEEN *ps, ULONG iKept)
{
    const KEPT *pk = &ps->a[iKept];
    size_t iSlot = NameHash(ps->pszText + pk->offKey, pk->cchKey) & (ps->cSlots - 1);

    while (ps->aiSlot[iSlot] != NO_KEPT && !SameName(ps->pszText, &ps->a[ps->aiSlot[iSlot]], pk))
        iSlot = (iSlot + 1) & (ps->cSlots - 1);
    return &ps->aiSlot[iSlot];
}

/* Doubles the table of names (or makes its first), the names in it moved over. */
static bool GrowSlots(SEEN *ps)
{
    size_t cOld = ps->cSlots;
    ULONG *aiOld = ps->aiSlot;

    ps->cSlots = cOld != 0 ? 2 * cOld : 256;
    if ((ps->aiSlot = (ULONG *)malloc(ps->cSlots * sizeof *ps->aiSlot)) == NULL) {
        ps->aiSlot = aiOld, ps->cSlots = cOld;
        return false;
    }
    memset(ps->aiSlot, 0xFF, ps->cSlots * sizeof *ps->aiSlot);
    for (size_t i = 0; i < cOld; i++)
        if (aiOld[i] != NO_KEPT)
            *SlotOf(ps, aiOld[i]) = aiOld[i];
    free(aiOld);
    return true;
}

/* Takes the statement a[iKept], a SET statement, as the last of its name. */
static bool KeepLastOfName(SEEN *ps, ULONG iKept)
{
    if (2 * (ps->cNames + 1) > ps->cSlots && !GrowSlots(ps))
        return false;
    ULONG *piSlot = SlotOf(ps, iKept);
    if (*piSlot != NO_KEPT)
        ps->a[*piSlot].fDropped = TRUE;
    else
        ps->cNames++;
    *piSlot = iKept;
    return true;
}

/* Keeps the statement the walk found at pst; false when out of memory. */
static bool Keep(SEEN *ps, const CSYSSTMT *pst)
{
    if (ps->c == ps->cRoom) {
        size_t cNew = ps->cRoom != 0 ? 2 * ps->cRoom : 256;
        KEPT *aNew = (KEPT *)realloc(ps->a, cNew * sizeof *aNew);
        if (aNew == NULL)
            return false;
        ps->a = aNew, ps->cRoom = cNew;
    }
    ULONG iKept = (ULONG)ps->c, iRow = RowOf(ps, pst->pszKeyword);
    KEPT *pk = &ps->a[iKept];
    pk->offLine = (ULONG)(pst->pszLine - ps->pszText);
    pk->offValue = (ULONG)(pst->pchValue - ps->pszText);
    pk->cchValue = pst->cchValue;
    pk->offKey = (ULONG)(pst->pchKey - ps->pszText);
    pk->cchKey = pst->cchKey;
    pk->iRow = (UCHAR)iRow;
    pk->fDropped = FALSE;
    ps->c++;
    if (pst->usKind == CSYS_KW_SET)
        return KeepLastOfName(ps, iKept);
    if (pst->usKind == CSYS_KW_ONE && iRow < C_ROWS) {
        if (ps->aiLastOne[iRow] != NO_KEPT)
            ps->a[ps->aiLastOne[iRow]].fDropped = TRUE;
        ps->aiLastOne[iRow] = iKept;
    }
    return true;
}

/*
** The walk: the statements of the selector (every one, for list), of each
** SET name and each keyword of one value only the last, for list without
** fEvery the SET statements alone.  false when out of memory.
*/
static bool SeeStatements(PSZ pszText, PCSZ pszKeyword, PCSZ pszKey, bool fEvery, SEEN *ps)
{
    CSYSSTMT st;

    memset(ps->aiLastOne, 0xFF, sizeof ps->aiLastOne);
    for (PCSZ psz; ps->cRows < C_ROWS && (psz = CsysKeywordAt(ps->cRows, NULL)) != NULL;)
        ps->apszRow[ps->cRows++] = psz;
    for (PSZ pszLine = CsysNextStatement(pszText, NULL, pszKeyword, pszKey, &st); pszLine != NULL;
         pszLine = CsysNextStatement(pszText, pszLine, pszKeyword, pszKey, &st))
        if (st.usKind == CSYS_KW_SET ? st.cchKey != 0 && st.cchKey <= CSYS_MAX_NAME : fEvery) {
            if (!Keep(ps, &st))
                return false;
        }
    return true;
}

/* Writes a kept statement as the output form asks; fFirst: the first one written. */
static void PrintStatement(const CSYSARGS *pa, PCSZ pszText, const KEPT *pk, ULONG ulLine,
                           bool fFirst, BOOL fTerminal)
{
    static PCSZ const apszKind[] = {"", "one", "load", "devinfo", "set", ""};
    bool fGet = pa->usCommand == CSYSCMD_GET, fAll = (pa->flOptions & CSYSCMD_ALL) != 0;
    USHORT usKind = CSYS_KW_NONE;
    PCSZ pszKeyword = CsysKeywordAt(pk->iRow, &usKind);
    bool fMany = usKind == CSYS_KW_LOAD || usKind == CSYS_KW_DEVINFO;
    CHAR szName[CSYS_MAX_NAME + 1];
    size_t cchName;

    if (usKind == CSYS_KW_SET) { /* the name as the formatted line holds it */
        for (cchName = 0; cchName < pk->cchKey; cchName++)
            szName[cchName] = ToUpper(pszText[pk->offKey + cchName]);
        szName[cchName] = '\0';
    } else {
        cchName = strlen(pszKeyword);
        memcpy(szName, pszKeyword, cchName + 1);
    }
    if ((pa->flOptions & CSYSCMD_JSON) != 0) {
        printf("%s\n  {\"line\": %lu, \"kind\": \"%s\", \"name\": ", fFirst ? "" : ",",
               (unsigned long)ulLine, apszKind[usKind]);
        WriteJsonString(stdout, szName, cchName);
        if (fMany) {
            fputs(", \"key\": ", stdout);
            WriteJsonString(stdout, pszText + pk->offKey, pk->cchKey);
        }
        fputs(", \"value\": ", stdout);
        WriteJsonString(stdout, pszText + pk->offValue, pk->cchValue);
        fputc('}', stdout);
        return;
    }
    if (!fGet) {
        if (fAll && usKind == CSYS_KW_SET)
            fputs("SET ", stdout);
        WriteBytes(stdout, szName, cchName, fTerminal);
        fputc('=', stdout);
    }
    WriteBytes(stdout, pszText + pk->offValue, pk->cchValue, fTerminal);
    fputc('\n', stdout);
}

/*
** Prints the kept statements not dropped, in file order (with --json each
** with its line number).  Returns how many it printed.
*/
static size_t PrintStatements(const CSYSARGS *pa, PCSZ pszText, const SEEN *ps, BOOL fTerminal)
{
    bool fJson = (pa->flOptions & CSYSCMD_JSON) != 0;
    PCSZ pchCounted = pszText;
    ULONG ulLine = 1;
    size_t cPrinted = 0;

    for (size_t i = 0; i < ps->c; i++) {
        const KEPT *pk = &ps->a[i];
        if (pk->fDropped)
            continue;
        for (PCSZ pszLine = pszText + pk->offLine; fJson && pchCounted < pszLine; pchCounted++)
            ulLine += EndsLineAt(pchCounted); /* the lines before it, in one pass */
        PrintStatement(pa, pszText, pk, ulLine, cPrinted == 0, fTerminal);
        cPrinted++;
    }
    return cPrinted;
}

int LookText(const CSYSARGS *pa, PSZ pszText, BOOL fTerminal)
{
    bool fJson = (pa->flOptions & CSYSCMD_JSON) != 0;
    bool fGet = pa->usCommand == CSYSCMD_GET;
    PCSZ pszKeyword = NULL, pszKey = NULL;
    NAMED named;
    SEEN seen;

    memset(&seen, 0, sizeof seen);
    seen.pszText = pszText;
    if (fGet) {
        ULONG ulReason = ParseSelector(pa->ppszOperands[0], TRUE, &named);
        if (ulReason != CSYS_REASON_NONE) { /* refused input is trouble, with the reason */
            Report(pa->pszFile, "\"%s\": %s", pa->ppszOperands[0], CsysReason(ulReason));
            return CSYSCMD_EXIT_TROUBLE;
        }
        pszKeyword = named.szKeyword;
        pszKey = named.pszKey;
    }
    if (!SeeStatements(pszText, pszKeyword, pszKey, fGet || (pa->flOptions & CSYSCMD_ALL) != 0,
                       &seen)) {
        Report(pa->pszFile, "out of memory");
        free(seen.a);
        free(seen.aiSlot);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if (fJson) {
        fputs("{\"file\": ", stdout);
        WriteJsonString(stdout, pa->pszFile, strlen(pa->pszFile));
        fputs(", \"statements\": [", stdout);
    }
    size_t c = PrintStatements(pa, pszText, &seen, fTerminal);
    if (fJson)
        fputs(c == 0 ? "]}\n" : "\n]}\n", stdout);
    free(seen.a);
    free(seen.aiSlot);
    return fGet && c == 0 ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
}
