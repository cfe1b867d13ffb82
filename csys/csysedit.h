/*
** The engine's editing helpers for statements of every kind (internal, not
** installed): the statement table's rows, selectors resolved against it,
** line ends, splicing bytes into the text, and where a new line goes.
*/
#ifndef CSYS_CSYSEDIT_H
#define CSYS_CSYSEDIT_H

#include <stddef.h>
#include <string.h>

#include "csys.h"
#include "csysint.h"
#include "csysprim.h"
#include "csysscan.h"

/* A selector resolved against the statement table: what the lines it matches hold. */
typedef struct {
    USHORT usKind;                  /* CSYS_KW_SET, CSYS_KW_ONE, CSYS_KW_LOAD or CSYS_KW_DEVINFO */
    PCSZ pszKeyword;                /* the table's keyword */
    CHAR szPrefix[CSYS_CCH_PREFIX]; /* what a matching line's formatted form begins with */
    PCSZ pchKey;                    /* the reduced key, cchKey bytes; cchKey 0: every key */
    size_t cchKey;
    BOOL fPathList; /* the value is a path list (SET, LIBPATH) */
} MATCHER;

/* Whether the line at pszLine is a remark; *ppchStatement: where its statement begins. */
static inline BOOL IsRemark(PCSZ pszLine, PCSZ *ppchStatement)
{
    PCSZ pch = pszLine;

    while (IsBlank(*pch))
        pch++;
    if (ToUpper(pch[0]) != 'R' || ToUpper(pch[1]) != 'E' || ToUpper(pch[2]) != 'M' ||
        !(IsBlank(pch[3]) || IsLineEnd(pch[3])))
        return FALSE;
    pch += 3;
    while (IsBlank(*pch))
        pch++;
    if (ppchStatement != NULL)
        *ppchStatement = pch;
    return TRUE;
}

/* The length of the line end at pch: 2 for CR LF, 1 for a CR or LF alone, else 0. */
static inline size_t OwnLineEnd(PCSZ pch)
{
    if (pch[0] == '\r' && pch[1] == '\n')
        return 2;
    return IsNewline(pch[0]) ? 1 : 0;
}

/* The line end that new lines take. */
static inline PCSZ NewlineText(ULONG flOptions)
{
    return (flOptions & CSYS_NL_LF) ? "\n" : "\r\n";
}

/* Whether the cch bytes at pch hold a line end, a marker or a NUL. */
static inline BOOL HoldsLineEnd(PCSZ pch, size_t cch)
{
    for (size_t i = 0; i < cch; i++)
        if (IsLineEnd(pch[i]))
            return TRUE;
    return FALSE;
}

/*
** Replaces the cchDel bytes at pch by a gap of cchIns bytes, moving the rest
** of the text with its NUL; returns pch, where the caller writes the gap.
*/
static inline PSZ OpenGap(PSZ pch, size_t cchDel, size_t cchIns)
{
    if (cchDel != cchIns)
        memmove(pch + cchIns, pch + cchDel, strlen(pch + cchDel) + 1);
    return pch;
}

/* Replaces the cchDel bytes at pch by the cchIns bytes at pchIns (not in the text). */
static inline void Splice(PSZ pch, size_t cchDel, PCSZ pchIns, size_t cchIns)
{
    memcpy(OpenGap(pch, cchDel, cchIns), pchIns, cchIns);
}

/*
** Readies the end of the text for a new line: a line end goes before the
** marker unless the text is empty or its last line ends with LF.  Returns
** the marker's position (the text's end).
*/
static inline PSZ ReadyEnd(PSZ pszFileBuff, ULONG flOptions)
{
    PSZ pchEnd = TextEnd(pszFileBuff);

    if (pchEnd > pszFileBuff && pchEnd[-1] != '\n') {
        PCSZ pszNl = NewlineText(flOptions);
        Splice(pchEnd, 0, pszNl, strlen(pszNl));
        pchEnd += strlen(pszNl);
    }
    return pchEnd;
}

/* Whether pszInsertAt is one of the named placements. */
static inline BOOL IsNamedPlacement(PSZ pszInsertAt)
{
    return pszInsertAt == CSYS_AT_END || pszInsertAt == CSYS_AT_START ||
           pszInsertAt == CSYS_BEFORE_LAST || pszInsertAt == CSYS_AFTER_LAST;
}

/* Whether a given position lies in the text, from its start up to its end. */
static inline BOOL IsPositionInText(PSZ pszFileBuff, PSZ pszAt)
{
    uintptr_t u = (uintptr_t)pszAt;
    return u >= (uintptr_t)pszFileBuff && u <= (uintptr_t)TextEnd(pszFileBuff);
}

/*
** Where a missing statement goes for a placement (CsysUpdate's rules):
** CSYS_AT_END, and a position at the end of the text, ready the end;
** CSYS_AT_START is the text's start; CSYS_BEFORE_LAST is pszLast, the start
** of the last line of the kind's prefix with no name (NULL: none), else the
** readied end; CSYS_AFTER_LAST readies the end, then takes the line after
** pszLast, else the end; any other position is itself.  Readying the end
** never moves pszLast.
*/
static inline PSZ InsertionPoint(PSZ pszFileBuff, PSZ pszLast, PSZ pszInsertAt, ULONG flOptions)
{
    PSZ pszEnd, pszNext;

    if (pszInsertAt == CSYS_AT_END)
        return ReadyEnd(pszFileBuff, flOptions);
    if (pszInsertAt == CSYS_AT_START)
        return pszFileBuff;
    if (!IsNamedPlacement(pszInsertAt)) /* a position at the marker readies the end too */
        return pszInsertAt == TextEnd(pszFileBuff) ? ReadyEnd(pszFileBuff, flOptions) : pszInsertAt;
    if (pszInsertAt == CSYS_BEFORE_LAST)
        return pszLast != NULL ? pszLast : ReadyEnd(pszFileBuff, flOptions);
    pszEnd = ReadyEnd(pszFileBuff, flOptions); /* CSYS_AFTER_LAST readies the end first, always */
    if (pszLast != NULL && (pszNext = NextLine(pszLast)) != NULL)
        return pszNext;
    return pszEnd;
}

/*
** One pass over the text that drops spans and inserts bytes: the bytes from
** pchKeep on are still to be kept, and go to pchOut, which never passes
** pchKeep (the text shrinks, or it was shifted up by its growth first), so
** every byte from pchKeep on is still as it was and can be read.
*/
typedef struct {
    PSZ pchKeep; /* the first byte not yet kept */
    PSZ pchOut;  /* where it goes */
} GATHER;

static inline void StartGather(GATHER *pg, PSZ pchFrom, PSZ pchTo)
{
    pg->pchKeep = pchFrom;
    pg->pchOut = pchTo;
}

/* Keeps the bytes up to pch (from pchKeep on). */
static inline void KeepUpTo(GATHER *pg, PSZ pch)
{
    size_t cch = (size_t)(pch - pg->pchKeep);

    if (pg->pchOut != pg->pchKeep)
        memmove(pg->pchOut, pg->pchKeep, cch);
    pg->pchOut += cch;
    pg->pchKeep = pch;
}

/* Drops the bytes from pchKeep up to pch. */
static inline void DropUpTo(GATHER *pg, PSZ pch)
{
    pg->pchKeep = pch;
}

/* Writes the cch bytes at pchIns where the kept bytes go; the caller has room for them. */
static inline void PutBytes(GATHER *pg, PCSZ pchIns, size_t cch)
{
    memcpy(pg->pchOut, pchIns, cch);
    pg->pchOut += cch;
}

/* Keeps the rest of the text, its NUL included. */
static inline void KeepRest(GATHER *pg)
{
    KeepUpTo(pg, pg->pchKeep + strlen(pg->pchKeep) + 1);
}

/*
** The spans an edit reports (csys.h): each change is told at the place it
** makes in the current text, in the text's order; a change that touches the
** one before it joins it, and the joined span goes out when a change lies
** past it, or at the end of the edit (SpansDone).  pfn NULL: none is told.
*/
typedef struct {
    PCSYSSPANFN pfn;
    PVOID pv;
    PCSZ pszText; /* the text's start, where offsets begin */
    BOOL fPending;
    size_t off, cbRemoved, cbInserted; /* the pending span */
} SPANS;

static inline void StartSpans(SPANS *ps, PCSZ pszText, PCSYSSPANFN pfn, PVOID pv)
{
    memset(ps, 0, sizeof *ps);
    ps->pfn = pfn;
    ps->pv = pv;
    ps->pszText = pszText;
}

static inline void SpanOut(SPANS *ps)
{
    CSYSSPAN span;

    if (!ps->fPending)
        return;
    span.offSpan = (ULONG)ps->off;
    span.cbRemoved = (ULONG)ps->cbRemoved;
    span.cbInserted = (ULONG)ps->cbInserted;
    ps->fPending = FALSE;
    if (span.cbRemoved != 0 || span.cbInserted != 0)
        ps->pfn(ps->pv, &span);
}

/*
** A change made at pch of the current text: cbRemoved bytes replaced by
** cbInserted.  One that touches the pending span (its bytes as they stand
** now) joins it.
*/
static inline void SpanAt(SPANS *ps, PCSZ pch, size_t cbRemoved, size_t cbInserted)
{
    size_t off;

    if (ps->pfn == NULL)
        return;
    off = (size_t)(pch - ps->pszText);
    if (ps->fPending && off <= ps->off + ps->cbInserted && off + cbRemoved >= ps->off) {
        size_t offEnd =
            off + cbRemoved < ps->off + ps->cbInserted ? off + cbRemoved : ps->off + ps->cbInserted;
        size_t cbOverlap = offEnd - (off > ps->off ? off : ps->off); /* of its inserted bytes */
        ps->cbRemoved += cbRemoved - cbOverlap;
        ps->cbInserted += cbInserted - cbOverlap;
        if (off < ps->off)
            ps->off = off;
        return;
    }
    SpanOut(ps);
    ps->fPending = TRUE;
    ps->off = off;
    ps->cbRemoved = cbRemoved;
    ps->cbInserted = cbInserted;
}

/* The end of an edit: the pending span goes out. */
static inline void SpansDone(SPANS *ps)
{
    if (ps->pfn != NULL)
        SpanOut(ps);
}

/* Starts *pResult for an edit. */
static inline void StartResult(PCSYSRESULT pResult)
{
    memset(pResult, 0, sizeof *pResult);
}

/* A refusal for the reason: nothing changed. */
static inline APIRET Refuse(PCSYSRESULT pResult, ULONG ulReason)
{
    StartResult(pResult);
    pResult->ulReason = ulReason;
    return ERROR_INVALID_PARAMETER;
}

/* ---- Keys ---- */

/*
** The key of a line of kind usKind whose value starts at pchValue: the
** file name (the last component of the value's first word) or the first
** field.  Returns its start; *pcch its length.
*/
static inline PCSZ KeyOf(USHORT usKind, PCSZ pchValue, size_t *pcch)
{
    PCSZ pch = pchValue, pchKey, pchEnd;

    while (IsBlank(*pch))
        pch++;
    pchKey = pch;
    if (usKind == CSYS_KW_DEVINFO) {
        pchEnd = pch + strcspn(pch, " \t,\r\n\x1a"); /* and the NUL */
    } else {
        pchEnd = pch + strcspn(pch, " \t\r\n\x1a");
        for (pchKey = pchEnd;
             pchKey > pch && pchKey[-1] != '\\' && pchKey[-1] != '/' && pchKey[-1] != ':'; pchKey--)
            ; /* back to the last separator */
    }
    *pcch = (size_t)(pchEnd - pchKey);
    return pchKey;
}

/* Whether cchA bytes at pchA equal cchB at pchB, ASCII case ignored (keys, list elements). */
static inline BOOL SameIgnoringCase(PCSZ pchA, size_t cchA, PCSZ pchB, size_t cchB)
{
    if (cchA != cchB)
        return FALSE;
    for (size_t i = 0; i < cchA; i++)
        if (ToUpper(pchA[i]) != ToUpper(pchB[i]))
            return FALSE;
    return TRUE;
}

/* ---- Selectors ---- */

/* The table's index of pszKeyword (ASCII case ignored), or -1. */
static inline long FindKeyword(PCSZ pszKeyword)
{
    PCSZ pszRow;

    if (pszKeyword == NULL)
        return -1;
    for (ULONG i = 0; (pszRow = CsysKeywordAt(i, NULL)) != NULL; i++) {
        size_t j = 0;
        if (pszRow[0] != ToUpper(pszKeyword[0]))
            continue; /* the rows of other first letters, passed over at once */
        while (pszRow[j] != '\0' && ToUpper(pszKeyword[j]) == pszRow[j])
            j++;
        if (pszRow[j] == '\0' && pszKeyword[j] == '\0')
            return (long)i;
    }
    return -1;
}

/*
** Resolves pszKeyword and pszKey (see csys.h) against the statement table
** into *pMatch; returns CSYS_REASON_NONE, or why the selector is refused.
** A SET selector needs a usable name unless fAnyName, where no name stands
** for every SET statement.
*/
static inline ULONG ResolveSelector(PCSZ pszKeyword, PCSZ pszKey, BOOL fAnyName, MATCHER *pMatch)
{
    long iRow = FindKeyword(pszKeyword);
    USHORT usKind = CSYS_KW_NONE;
    BOOL fNoKey = pszKey == NULL || pszKey[0] == '\0';
    ULONG ulReason;

    memset(pMatch, 0, sizeof *pMatch);
    if (iRow < 0)
        return CSYS_REASON_NO_KEYWORD;
    pMatch->pszKeyword = CsysKeywordAt((ULONG)iRow, &usKind);
    pMatch->usKind = usKind;
    switch (pMatch->usKind) {
    case CSYS_KW_SET:
        pMatch->fPathList = TRUE;
        if (fNoKey && fAnyName) {
            strcpy(pMatch->szPrefix, "SET "); /* and an '=' on the line */
            return CSYS_REASON_NONE;
        }
        if ((ulReason = NameReason(pszKey)) != CSYS_REASON_NONE)
            return ulReason;
        BuildAssignment(CSYS_SET, pszKey, pMatch->szPrefix);
        pMatch->pchKey = pszKey;
        pMatch->cchKey = strlen(pszKey);
        return CSYS_REASON_NONE;
    case CSYS_KW_ONE:
        if (!fNoKey)
            return CSYS_REASON_KEY_NOT_TAKEN;
        pMatch->fPathList = strcmp(pMatch->pszKeyword, "LIBPATH") == 0;
        break;
    case CSYS_KW_LOAD:
    case CSYS_KW_DEVINFO:
        if (!fNoKey) {
            pMatch->pchKey = KeyOf(pMatch->usKind, pszKey, &pMatch->cchKey);
            if (pMatch->cchKey == 0)
                return CSYS_REASON_KEY_EMPTY; /* a key that names no file (C:\) would name every
                                                 line */
        }
        break;
    default:
        return CSYS_REASON_REMARK;
    }
    strcpy(pMatch->szPrefix, pMatch->pszKeyword);
    strcat(pMatch->szPrefix, "=");
    return CSYS_REASON_NONE;
}

/*
** Whether the line at pszLine, an active one whose formatted form begins
** with the matcher's prefix, is a statement the matcher takes: its key.
*/
static inline BOOL KeyIsSelected(PCSZ pszLine, const MATCHER *pMatch)
{
    size_t cchKey;
    PCSZ pchKey;

    if (pMatch->usKind == CSYS_KW_SET)
        return pMatch->cchKey != 0 || EqualFollows(pszLine); /* any SET: an '=' is needed */
    if (pMatch->cchKey == 0)
        return TRUE;
    pchKey = KeyOf(pMatch->usKind, ValueOf((PSZ)pszLine), &cchKey);
    return SameIgnoringCase(pchKey, cchKey, pMatch->pchKey, pMatch->cchKey);
}

/* Whether the line at pszLine, an active one, is a statement the matcher takes. */
static inline BOOL LineIsSelected(PCSZ pszLine, const MATCHER *pMatch)
{
    return LineMatches(pszLine, pMatch->szPrefix, strlen(pMatch->szPrefix)) &&
           KeyIsSelected(pszLine, pMatch);
}

#endif /* CSYS_CSYSEDIT_H */
