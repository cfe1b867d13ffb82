/*
** The undo record as JSON (csysrecord.h): written, its head looked at,
** read back, and the --json report of a run, from the changes the record
** holds.
*/
#include "csysrecord.h"

#include <stdlib.h>
#include <string.h>

#include "csys.h"
#include "csyscmd.h"
#include "textrules.h"

/* ---- The undo record, written ---- */

static bool PutString(FILE *pf, const CHAR *pch, size_t cb)
{
    // Takes a length rather than a terminated string, since the texts in the pool are found by
    // offset and size.
    return WriteJsonString(pf, pch, cb) != FALSE;
}

// Writes null where there is no such text, which keeps "no line there" apart from an empty string.
// ReadPart is the counterpart that turns null back into a flag.
static bool PutPart(FILE *pf, const CHANGELIST *pl, BOOL fThere, size_t off, size_t cb)
{
    if (!fThere)
        return fputs("null", pf) >= 0;
    return PutString(pf, ChangeBytes(pl, off), cb);
}

// Indexed by usKind, and used both ways: MeaningName writes from it and MeaningMember searches it.
// Moving an entry changes what a stored kind number is written as; index 0 means no kind.
static PCSZ const apszMeaning[] = {"", "path-add", "path-remove", "set"};

static PCSZ MeaningName(USHORT usKind)
{
    // A kind past the table gives an empty name instead of a read beyond its end; the reader would
    // refuse that name.
    return usKind < sizeof apszMeaning / sizeof *apszMeaning ? apszMeaning[usKind] : "";
}

/* How a record begins, up to its "written", then its "file". */
#define RECORD_HEAD "{\n  \"format\": \"" CSYSRECORD_FORMAT "\",\n  \"version\": %d,\n"

BOOL WriteRecord(FILE *pf, PCSZ pszFile, const CHANGELIST *pl)
{
    return WriteRecordOf(pf, pszFile, NULL, pl);
}

// Looks at the first bytes of a record without parsing it. TRUE means they begin as WriteRecordOf
// begins a record, and szWritten then holds the digest or is empty. The comparison is byte for
// byte, so the layout in RECORD_HEAD and the "written" line must change here and in the writer
// together. szWritten needs room for CSYSRECORD_CCH_DIGEST characters, the closing NUL among them.
BOOL RecordWritten(PCSZ pszHead, PSZ szWritten)
{
    CHAR szHead[128];
    int cch = snprintf(szHead, sizeof szHead, RECORD_HEAD, CSYSRECORD_VERSION);
    PCSZ psz = pszHead + cch;

    szWritten[0] = '\0';
    // A shorter text counts when it matches as far as it goes, so an empty one gives TRUE as well.
    if (strlen(pszHead) < (size_t)cch) /* a record cut short in its head: one begun */
        return strncmp(pszHead, szHead, strlen(pszHead)) == 0;
    if (strncmp(pszHead, szHead, (size_t)cch) != 0)
        return FALSE;
    // 14 is the length of the text up to and with the opening quote. The digest must be lower-case
    // hex of exactly the expected length with the closing quote right after it; otherwise the head
    // still counts, but szWritten stays empty.
    if (strncmp(psz, "  \"written\": \"", 14) == 0 &&
        strspn(psz + 14, "0123456789abcdef") == CSYSRECORD_CCH_DIGEST - 1 &&
        psz[14 + CSYSRECORD_CCH_DIGEST - 1] == '"') {
        memcpy(szWritten, psz + 14, CSYSRECORD_CCH_DIGEST - 1);
        szWritten[CSYSRECORD_CCH_DIGEST - 1] = '\0';
    }
    return TRUE;
}

// Writes the whole record in one chain of conditions: the first failed write clears fOk, and the
// later steps are skipped. A NULL or empty pszWritten leaves the "written" line out. The result
// speaks for the calls made here; the stream is neither flushed nor closed.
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
    // The bracket goes on a line of its own after entries, and right behind the opening one when
    // there are none, giving "[]".
    fOk = fOk &&
          fputs(pl->cEdits != 0 ? "\n  ],\n  \"changes\": [" : "],\n  \"changes\": [", pf) >= 0;
    for (ULONG i = 0; fOk && i < pl->cChanges; i++) {
        const CHANGE *pc = &pl->aChange[i];
        // iEdit is the position of an edit in the list written above, which is why the order of
        // the edits must be kept on reading.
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
    fOk = fOk &&
          fputs(pl->cChanges != 0 ? "\n  ],\n  \"meanings\": [" : "],\n  \"meanings\": [", pf) >= 0;
    for (ULONG i = 0; fOk && i < pl->cMeanings; i++) {
        const MEANING *pm = &pl->aMeaning[i];
        fOk =
            fprintf(pf, "%s\n    {\"edit\": %lu, \"kind\": \"%s\", \"select\": ", i == 0 ? "" : ",",
                    (unsigned long)pm->iEdit, MeaningName(pm->usKind)) > 0 &&
            PutPart(pf, pl, TRUE, pm->offSelect, pm->cbSelect) && fputs(", \"value\": ", pf) >= 0 &&
            PutPart(pf, pl, TRUE, pm->offValue, pm->cbValue) && fputs(", \"old\": ", pf) >= 0 &&
            PutPart(pf, pl, pm->fOld, pm->offOld, pm->cbOld) && fputs("}", pf) >= 0;
    }
    fOk = fOk && fputs(pl->cMeanings != 0 ? "\n  ]\n}\n" : "]\n}\n", pf) >= 0;
    return fOk;
}

/* ---- The undo record, read ---- */

#define MAX_DEPTH 16

// The state that the reading functions share: the place in the input, the list being filled and
// where the reason goes. ParseRecord initialises it by position, so a new field has to keep this
// order.
typedef struct _READER {
    const CHAR *pch, *pchEnd;
    CHANGELIST *pl;
    PSZ pszReason;
    size_t cbReason;
    bool fFailed;
} READER;

// Keeps the first reason: callers further out may fail again with a more general one, which is
// then ignored. It returns false so that it can end a condition, as in "Take(...) || Fail(...)".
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
    // The blanks stay skipped even when ch is not next; a failed Take does no other harm to the
    // position and sets no reason, so callers can use it to look ahead.
    SkipBlanks(pr);
    if (pr->pch < pr->pchEnd && *pr->pch == ch) {
        pr->pch++;
        return true;
    }
    return false;
}

// Compares the letters and does not look at what follows them: of "nullx" the "x" is left over,
// and the caller's next Take for a comma or a closing character refuses it.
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
    // The string is whatever the pool gains from here on, so nothing else may be added to the pool
    // until the closing quote. Offsets are handed out rather than pointers, and they stay right if
    // the pool moves as it grows.
    size_t offStart = pr->pl->cbPool, offDummy;
    while (pr->pch < pr->pchEnd && *pr->pch != '"') {
        const CHAR *pchRun = pr->pch; /* a run of bytes that stand for themselves, at once */
        while (pr->pch < pr->pchEnd && (UCHAR)*pr->pch >= 0x20 && *pr->pch != '"' &&
               *pr->pch != '\\')
            pr->pch++;
        if (pr->pch > pchRun) {
            if (!RecordPool(pr->pl, pchRun, (size_t)(pr->pch - pchRun), &offDummy))
                return Fail(pr, "out of memory");
            continue;
        }
        // After the run above, what stands here is a control byte or a backslash, as the closing
        // quote ends the outer loop.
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
        if (!RecordPool(pr->pl, &ch, 1, &offDummy))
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
    // Reads up to 11 digits, one more than allowed, so that a longer number is noticed while the
    // sum still fits. 4294967295 passes; 4294967296 has 10 digits too but fails the range test.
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
    // Offset and size are set to 0 for null, so later checks see an empty text and need not ask
    // for the flag first.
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

    // An empty list or object ends here. After a comma another value must follow, so "[1,]" is
    // refused.
    if (Take(pr, chClose))
        return true;
    do {
        if (fKeys && (!ReadString(pr, &off, &cb) || !Take(pr, ':')))
            return Fail(pr, "a key and ':' expected");
        // The depth rises by one per level and is passed down, which is what bounds the recursion
        // between these two functions.
        if (!SkipValue(pr, iDepth + 1))
            return false;
    } while (Take(pr, ','));
    return Take(pr, chClose) || Fail(pr, "',' or the end of a list expected");
}

/* Any value, read and dropped (what a later version may add). */
static bool SkipValue(READER *pr, int iDepth)
{
    // Remembers the size of the pool, so that a skipped string can be taken out again after it has
    // been read into it.
    size_t cbPool = pr->pl->cbPool, off, cb;
    ULONG ul;

    // An unknown member of the record starts at depth 1 and one inside an edit, change or meaning
    // at 2. A value at depth 16 is still read, one at 17 is refused.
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
        // A sign is passed over here because the value is dropped. ReadNumber takes digits alone,
        // so the numbers that are kept cannot be negative.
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
        // If ReadString failed, its own reason is already set and this more general one is
        // ignored.
        if (!ReadString(pr, &offKey, &cbKey) || !Take(pr, ':'))
            return Fail(pr, "a key and ':' expected");
        // The member function must consume the value, known key or not, since the next thing
        // looked for is a comma or the closing brace. pv is the caller's structure, handed through
        // untouched.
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

// Reads into a local copy first, so an edit that fails halfway does not enter the list. Members
// that are not given stay 0 from the memset.
static bool ReadEdit(READER *pr)
{
    EDITNOTE e;
    CHANGELIST *pl = pr->pl;

    memset(&e, 0, sizeof e);
    if (!ReadObject(pr, EditMember, &e))
        return false;
    if (!RecordGrow((PVOID *)&pl->aEdit, pl->cEdits, &pl->cMaxEdits, sizeof *pl->aEdit))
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
    // The flag is set before the value is read, which does no harm: a failed read makes ReadObject
    // fail, and ReadChange returns before it looks at flSeen. A key given twice overwrites the
    // first value.
    CHANGEREAD *pcr = (CHANGEREAD *)pv;
    CHANGE *pc = &pcr->ch;
    BOOL fThere;

    if (KeyIs(pr, offKey, cbKey, "edit"))
        return pcr->flSeen |= SEEN_EDIT, ReadNumber(pr, &pc->iEdit);
    if (KeyIs(pr, offKey, cbKey, "line"))
        return pcr->flSeen |= SEEN_LINE, ReadNumber(pr, &pc->ulLine);
    // "old_line" and "offset" set no flag, so a change may lack them; they are then 0.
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
    // The size is tested first, so pch is not looked at for an empty part. Line ends are allowed
    // here, unlike in FitsWord.
    return cb == 0 || (memchr(pch, '\0', cb) == NULL && memchr(pch, 0x1a, cb) == NULL);
}

// Checks a change completely before it joins the list: required members, at least one byte old or
// new, a line number counted from 1, and texts that can stand in a file. The number of its edit is
// checked later, in ParseRecord, because "changes" may come before "edits".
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
    // A neighbouring line is either null or holds some bytes; an empty string would claim a line
    // that has nothing in it, not even a line end.
    if ((pc->fBefore && pc->cbBefore == 0) || (pc->fAfter && pc->cbAfter == 0))
        return Fail(pr, "an empty line around a change");
    return RecordAppendChange(pl, pc) || Fail(pr, "out of memory");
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
        // Starts at 1, as entry 0 is the empty name; a name that matches nothing leaves usKind at
        // 0 and is refused.
        for (USHORT us = 1; us < sizeof apszMeaning / sizeof *apszMeaning; us++)
            if (cb == strlen(apszMeaning[us]) &&
                memcmp(ChangeBytes(pr->pl, off), apszMeaning[us], cb) == 0)
                pm->usKind = us;
        return pm->usKind != 0 || Fail(pr, "a meaning of an unknown kind");
    }
    // The flags of a change are used again with other meanings: SEEN_LINE stands for "select" and
    // SEEN_NEW for "value". "kind" has none, as usKind itself shows whether it came.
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

// Works as ReadChange does, with stricter texts: "select" may not be empty, and none of the three
// may hold a line end. An "old" of null passes, since its size is 0.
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
    if (!RecordGrow((PVOID *)&pl->aMeaning, pl->cMeanings, &pl->cMaxMeanings, sizeof *pl->aMeaning))
        return Fail(pr, "out of memory");
    pl->aMeaning[pl->cMeanings++] = *pm;
    return true;
}

/* The members of the record. */
typedef struct _RECORDREAD {
    // Notes which required members came; they may come in whatever order, so ParseRecord judges
    // them at the end.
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
        // Writes its own reason and sets fFailed by hand, because Fail would put "not an undo
        // record" before it, and this is one, of a version that is not read.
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
    // The flag is set before the list is read, so an empty list counts as given; "meanings" has no
    // flag and may be left out.
    if (KeyIs(pr, offKey, cbKey, "edits"))
        return prr->fEdits = true, ReadList(pr, ReadEdit);
    if (KeyIs(pr, offKey, cbKey, "changes"))
        return prr->fChanges = true, ReadList(pr, ReadChange);
    return SkipValue(pr, 1);
}

// Fills pl from the text in three steps: reset, read the members, then make the checks that need
// the whole record. On failure pl may hold what was read so far, and pszReason says why; on
// success the reason is empty.
APIRET ParseRecord(const CHAR *pch, size_t cb, CHANGELIST *pl, PSZ pszReason, size_t cbReason)
{
    READER r = {pch, pch + cb, pl, pszReason, cbReason, false};
    RECORDREAD rr = {false, false, false, false};

    ResetChanges(pl);
    pszReason[0] = '\0';
    bool fOk = ReadObject(&r, RecordMember, &rr);
    SkipBlanks(&r);
    // Blanks after the closing brace are accepted, anything else is not.
    if (fOk && r.pch != r.pchEnd)
        fOk = Fail(&r, "bytes after the record");
    if (fOk && !(rr.fFormat && rr.fVersion && rr.fEdits && rr.fChanges))
        fOk = Fail(&r, "format, version, edits or changes missing");
    // With two edits, iEdit may be 0 or 1. Later code can then use it as an index into aEdit
    // without a test.
    for (ULONG i = 0; fOk && i < pl->cChanges; i++)
        if (pl->aChange[i].iEdit >= pl->cEdits)
            fOk = Fail(&r, "a change names no edit");
    for (ULONG i = 0; fOk && i < pl->cMeanings; i++)
        if (pl->aMeaning[i].iEdit >= pl->cEdits)
            fOk = Fail(&r, "a meaning names no edit");
    // Decided here and not while reading, as "version" may follow "meanings". The meanings of such
    // a record are still read and checked before they are dropped.
    if (fOk && pl->ulVersion < 2)
        pl->cMeanings = 0; /* a record of version 1 undoes as it always did */
    if (fOk)
        return NO_ERROR;
    // The error code is taken from the wording of the reason, so the "out of memory" text given to
    // Fail must stay as it is.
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
    ULONG cOld = RecordCountLines(pchOld, pc->cbOld), cNew = RecordCountLines(pchNew, pc->cbNew);
    ULONG cPairs = cOld < cNew ? cOld : cNew;
    COUNTED c;

    memset(&c, 0, sizeof c);
    c.ulReplaced = pc->ulLine;
    c.cReplaced = cPairs;
    // Old bytes that end in a line end cannot gain one, so the special case is left out for them.
    // The loop then steps over the earlier pairs to the last one.
    if (cPairs > 0 && !TextEndsLine(pchOld, pc->cbOld)) { /* the last pair: a line end added? */
        size_t offO = 0, offN = 0;
        for (ULONG i = 0; i + 1 < cPairs; i++) {
            offO += TextLineSpan(pchOld + offO, pc->cbOld - offO);
            offN += TextLineSpan(pchNew + offN, pc->cbNew - offN);
        }
        size_t cbO = pc->cbOld - offO, cbN = TextLineSpan(pchNew + offN, pc->cbNew - offN);
        const CHAR *pchEnd = pchNew + offN + cbO; /* what the new line has past the old */
        // The size is compared first, which also keeps the reads at pchEnd and the memcmp inside
        // the new bytes. Old "A" and new "A" with CR LF have cbO 1 and cbN 3, so the pair is not
        // counted; "A" to "AB" has no line end at pchEnd and stays a replacement.
        bool fLineEnd = (cbN == cbO + 1 && (pchEnd[0] == '\r' || pchEnd[0] == '\n')) ||
                        (cbN == cbO + 2 && pchEnd[0] == '\r' && pchEnd[1] == '\n');
        if (fLineEnd && memcmp(pchOld + offO, pchNew + offN, cbO) == 0)
            c.cReplaced--; /* the old line, and after it nothing but its new line end */
    }
    // Added lines are numbered in the new text and removed ones in the old, both starting after
    // the pairs. As cPairs is the smaller count, at least one of the two is 0.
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
        // iKind follows the order of apszKind in WriteEditReport: 0 added, 1 replaced, 2 removed.
        // The two must change together.
        ULONG ulFirst = iKind == 0 ? c.ulAdded : iKind == 1 ? c.ulReplaced : c.ulRemoved;
        ULONG cOf = iKind == 0 ? c.cAdded : iKind == 1 ? c.cReplaced : c.cRemoved;
        // cLines runs on across the changes, so the comma is right when an edit's lines come from
        // several of them.
        for (ULONG j = 0; fOk && j < cOf; j++)
            fOk = fprintf(pf, "%s%lu", cLines++ == 0 ? "" : ", ", (unsigned long)(ulFirst + j)) > 0;
    }
    *pcLines = cLines;
    return fOk && fputs("]", pf) >= 0;
}

// Reports per edit, so the changes are scanned again for each one and matched by iEdit. An edit
// that changed nothing is still listed, with three empty lists.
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
        // Exactly one kind of line names the action: counts of 2, 0, 0 give "added", while 1, 1, 0
        // give "changed". Changes without a counted line, such as a line end added to the last
        // line, give "replaced".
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
