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
** 4 MiB and its growth, well below 2^25): twelve bytes a statement, its
** value's length found again when it is printed (the value runs to the
** line's end).
*/
typedef struct _KEPT {
    ULONG offValue;
    ULONG offKey; /* the key as written; for SET the name */
    ULONG flKey;  /* the key's length << 7 | KEPT_DROPPED | the keyword's row of the table */
} KEPT;

#define KEPT_DROPPED 0x40 /* a later statement of its name or keyword took its place */
#define KEPT_ROW(fl) ((fl)&0x3F)
#define KEPT_CCH_KEY(fl) ((fl) >> 7)

#define C_ROWS 64 /* more than the table holds: a row fits below KEPT_DROPPED */
#define NO_KEPT 0xFFFFFFFFu

/*
** The table of names holds, of each SET name, its last statement as a slot
** of 32 bits: that statement's index in the kept ones plus 1 in the low
** SLOT_INDEX_BITS (0: a free slot), the high bits of its name's hash above.
** A text of 4 MiB holds fewer statements than 2^20 - 1, the shortest taking
** five bytes ("RUN=" and its line end).
*/
#define SLOT_INDEX_BITS 20
#define SLOT_INDEX_MASK ((1ul << SLOT_INDEX_BITS) - 1)
#define MAX_KEPT (SLOT_INDEX_MASK - 1)

#define KEPT_BLOCK 4096 /* statements a block holds: they never move as more are kept */

typedef struct _SEEN {
    PSZ pszText;
    KEPT **apBlocks; /* the statements, in file order, KEPT_BLOCK a block */
    size_t c, cBlocks, cBlockRoom;
    ULONG *aSlots; /* the table of names, by their hash */
    size_t cSlots, cNames;
    ULONG aiLastOne[C_ROWS]; /* of each keyword of one value (by its row), its last; NO_KEPT */
    PCSZ apszRow[C_ROWS];    /* the table's keywords, by row */
    ULONG cRows;
    PCSZ apszCache[C_ROWS]; /* a keyword met before, by its address, and its row */
    UCHAR aiCache[C_ROWS];
} SEEN;

/* The kept statement of index i. */
static KEPT *KeptAt(const SEEN *ps, size_t i)
{
    return &ps->apBlocks[i / KEPT_BLOCK][i % KEPT_BLOCK];
}

/* Frees the kept statements and the table of names. */
static void FreeSeen(SEEN *ps)
{
    for (size_t i = 0; i < ps->cBlocks; i++)
        free(ps->apBlocks[i]);
    free(ps->apBlocks);
    free(ps->aSlots);
}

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
    ULONG cch = KEPT_CCH_KEY(p1->flKey);

    if (cch != KEPT_CCH_KEY(p2->flKey))
        return false;
    for (ULONG i = 0; i < cch; i++)
        if (ToUpper(pch1[i]) != ToUpper(pch2[i]))
            return false;
    return true;
}

/*
** The slot of the name of the kept statement iKept, whose hash is ulHash: its
** own, or the free one it would take.
*/
static ULONG *SlotOf(SEEN *ps, ULONG iKept, ULONG ulHash)
{
    ULONG ulHigh = ulHash & ~SLOT_INDEX_MASK;

    for (size_t iSlot = ulHash & (ps->cSlots - 1);; iSlot = (iSlot + 1) & (ps->cSlots - 1)) {
        ULONG *p = &ps->aSlots[iSlot];
        if (*p == 0 ||
            ((*p & ~SLOT_INDEX_MASK) == ulHigh &&
             SameName(ps->pszText, KeptAt(ps, (*p & SLOT_INDEX_MASK) - 1), KeptAt(ps, iKept))))
            return p;
    }
}

/* Doubles the table of names (or makes its first), the names in it moved over. */
static bool GrowSlots(SEEN *ps)
{
    size_t cOld = ps->cSlots;
    ULONG *aOld = ps->aSlots;

    ps->cSlots = cOld != 0 ? 2 * cOld : 256;
    if ((ps->aSlots = (ULONG *)calloc(ps->cSlots, sizeof *ps->aSlots)) == NULL) {
        ps->aSlots = aOld, ps->cSlots = cOld;
        return false;
    }
    for (size_t i = 0; i < cOld; i++) {
        if (aOld[i] != 0) {
            ULONG iKept = (aOld[i] & SLOT_INDEX_MASK) - 1;
            const KEPT *pk = KeptAt(ps, iKept);
            *SlotOf(ps, iKept, NameHash(ps->pszText + pk->offKey, KEPT_CCH_KEY(pk->flKey))) =
                aOld[i];
        }
    }
    free(aOld);
    return true;
}

/* Takes the kept statement iKept, a SET statement, as the last of its name. */
static bool KeepLastOfName(SEEN *ps, ULONG iKept)
{
    const KEPT *pk = KeptAt(ps, iKept);
    ULONG ulHash = NameHash(ps->pszText + pk->offKey, KEPT_CCH_KEY(pk->flKey));

    if (4 * (ps->cNames + 1) > 3 * ps->cSlots && !GrowSlots(ps)) /* at most 3/4 full */
        return false;
    ULONG *pSlot = SlotOf(ps, iKept, ulHash);
    if (*pSlot != 0)
        KeptAt(ps, (*pSlot & SLOT_INDEX_MASK) - 1)->flKey |= KEPT_DROPPED;
    else
        ps->cNames++;
    *pSlot = (ulHash & ~SLOT_INDEX_MASK) | (iKept + 1);
    return true;
}

/* Keeps the statement the walk found at pst; false when out of memory. */
static bool Keep(SEEN *ps, const CSYSSTMT *pst)
{
    if (ps->c == MAX_KEPT)
        return false;                        /* no text of 4 MiB holds so many */
    if (ps->c == ps->cBlocks * KEPT_BLOCK) { /* a new block */
        if (ps->cBlocks == ps->cBlockRoom) {
            size_t cNew = ps->cBlockRoom != 0 ? 2 * ps->cBlockRoom : 16;
            KEPT **apNew = (KEPT **)realloc(ps->apBlocks, cNew * sizeof *apNew);
            if (apNew == NULL)
                return false;
            ps->apBlocks = apNew, ps->cBlockRoom = cNew;
        }
        if ((ps->apBlocks[ps->cBlocks] = (KEPT *)malloc(KEPT_BLOCK * sizeof(KEPT))) == NULL)
            return false;
        ps->cBlocks++;
    }
    ULONG iKept = (ULONG)ps->c, iRow = RowOf(ps, pst->pszKeyword);
    KEPT *pk = KeptAt(ps, iKept);
    pk->offValue = (ULONG)(pst->pchValue - ps->pszText);
    pk->offKey = (ULONG)(pst->pchKey - ps->pszText);
    pk->flKey = pst->cchKey << 7 | (iRow < C_ROWS ? iRow : C_ROWS - 1);
    ps->c++;
    if (pst->usKind == CSYS_KW_SET)
        return KeepLastOfName(ps, iKept);
    if (pst->usKind == CSYS_KW_ONE && iRow < C_ROWS) {
        if (ps->aiLastOne[iRow] != NO_KEPT)
            KeptAt(ps, ps->aiLastOne[iRow])->flKey |= KEPT_DROPPED;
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
    PCSZ pszKeyword = CsysKeywordAt(KEPT_ROW(pk->flKey), &usKind);
    ULONG cchKey = KEPT_CCH_KEY(pk->flKey);
    PCSZ pchValue = pszText + pk->offValue;
    size_t cchValue = strcspn(pchValue, "\r\n\x1a"); /* LineLength, many bytes at a time */
    bool fMany = usKind == CSYS_KW_LOAD || usKind == CSYS_KW_DEVINFO;
    CHAR szName[CSYS_MAX_NAME + 1];
    size_t cchName;

    if (usKind == CSYS_KW_SET) { /* the name as the formatted line holds it */
        for (cchName = 0; cchName < cchKey; cchName++)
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
            WriteJsonString(stdout, pszText + pk->offKey, cchKey);
        }
        fputs(", \"value\": ", stdout);
        WriteJsonString(stdout, pchValue, cchValue);
        fputc('}', stdout);
        return;
    }
    CHAR achLine[512];
    size_t cchLine = 0;
    if (!fTerminal && 4 + cchName + 1 + cchValue + 1 <= sizeof achLine) { /* one write */
        if (!fGet && fAll && usKind == CSYS_KW_SET)
            memcpy(achLine, "SET ", 4), cchLine = 4;
        if (!fGet) {
            memcpy(achLine + cchLine, szName, cchName);
            cchLine += cchName;
            achLine[cchLine++] = '=';
        }
        memcpy(achLine + cchLine, pchValue, cchValue);
        cchLine += cchValue;
        achLine[cchLine++] = '\n';
        fwrite(achLine, 1, cchLine, stdout);
        return;
    }
    if (!fGet) {
        if (fAll && usKind == CSYS_KW_SET)
            fputs("SET ", stdout);
        WriteBytes(stdout, szName, cchName, fTerminal);
        fputc('=', stdout);
    }
    WriteBytes(stdout, pchValue, cchValue, fTerminal);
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
        const KEPT *pk = KeptAt(ps, i);
        if ((pk->flKey & KEPT_DROPPED) != 0)
            continue;
        /* the lines before its value's, in one pass: the value stands on the statement's line */
        for (PCSZ pchValue = pszText + pk->offValue; fJson && pchCounted < pchValue; pchCounted++)
            ulLine += EndsLineAt(pchCounted);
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
        FreeSeen(&seen);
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
    FreeSeen(&seen);
    return fGet && c == 0 ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
}
