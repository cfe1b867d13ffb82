/*
** The record of what a run of csys changed in a text, and its inverse:
** each change as the lines it replaced, the lines it left in their place
** and the lines around them, so that undo can find it again and put the
** old bytes back exactly.  Kept in memory here, written and read as the
** undo record (JSON, csys(1)), and reported by --json.  No file is
** touched: the callers read and write.
**
** Lines.  A line runs to its own line end, one CR LF, CR or LF, or to the
** end of the text (the first 0x1A, or the NUL) without one.  Line numbers
** count from 1 in that sense.
*/
#ifndef CSYSCMD_CSYSRECORD_H
#define CSYSCMD_CSYSRECORD_H

#include <stddef.h>
#include <stdio.h>

#include "os2def.h"

#define CSYSRECORD_FORMAT "csys-undo"
#define CSYSRECORD_VERSION 2                     /* the version written; 1 is read too */
#define CSYSRECORD_MAX_FILE (64ul * 1024 * 1024) /* a larger record is refused unread */

/* One edit of a run: a script line, or the command line's subcommand. */
typedef struct _EDITNOTE {
    ULONG ulScriptLine; /* its line in the script, from 1; 0: the command line */
    size_t offText;     /* the edit in words, in the pool */
    size_t cbText;
} EDITNOTE;

/*
** One change: at line ulLine of the text after the edit, the bytes New
** stand where the bytes Old stood (at line ulOldLine of the text before
** it), whole lines each.  Before is up to three lines before New in the
** text after the edit; After up to three lines after it as undo finds
** them, the edit's later changes reverted: those after Old in the text
** before the edit (fBefore, fAfter FALSE: the text's start, its end).
** The bytes lie in the pool, at the offsets given.
*/
typedef struct _CHANGE {
    ULONG iEdit; /* index in aEdit */
    ULONG ulLine;
    ULONG ulOldLine;
    size_t offText; /* the offset of New in the text after the edit */
    size_t offOld, cbOld;
    size_t offNew, cbNew;
    size_t offBefore, cbBefore;
    size_t offAfter, cbAfter;
    BOOL fBefore, fAfter;
} CHANGE;

/*
** What an edit meant, where it has a meaning undo can revert by when its
** lines no longer stand as it left them (csysmeaning.cpp): a path-add's
** element (MEANING_PATH_ADD: Value added to the list Select), a
** path-remove's (MEANING_PATH_REMOVE: Value taken out of Select, Old the
** element before it, none when it was the first), a set's (MEANING_SET:
** Select's value made Value, Old its value before, none when the statement
** was created).  The bytes lie in the pool.
*/
#define MEANING_PATH_ADD 1
#define MEANING_PATH_REMOVE 2
#define MEANING_SET 3

typedef struct _MEANING {
    ULONG iEdit; /* index in aEdit */
    USHORT usKind;
    size_t offSelect, cbSelect;
    size_t offValue, cbValue;
    size_t offOld, cbOld;
    BOOL fOld;
} MEANING;

typedef struct _CHANGELIST {
    ULONG ulVersion; /* of the record read; CSYSRECORD_VERSION for one made */
    BOOL fFile;      /* the record names its file: offFile, cbFile */
    size_t offFile, cbFile;
    MEANING *aMeaning; /* in the order made */
    ULONG cMeanings, cMaxMeanings;
    EDITNOTE *aEdit;
    ULONG cEdits, cMaxEdits;
    CHANGE *aChange; /* in the order made: within an edit, from the text's start on */
    ULONG cChanges, cMaxChanges;
    PCHAR pchPool;
    size_t cbPool, cbMaxPool;
} CHANGELIST;

VOID InitChanges(CHANGELIST *pl);
VOID FreeChanges(CHANGELIST *pl);
/* Forgets every edit and change, keeping the memory. */
VOID ResetChanges(CHANGELIST *pl);

/* Notes an edit, its words cb bytes at pch; it gets the next index. */
APIRET NoteEdit(CHANGELIST *pl, ULONG ulScriptLine, const CHAR *pch, size_t cb);

/* Notes a meaning of edit iEdit (pszOld NULL: none).  ERROR_NOT_ENOUGH_MEMORY. */
APIRET NoteMeaning(CHANGELIST *pl, ULONG iEdit, USHORT usKind, PCSZ pszSelect, PCSZ pszValue,
                   PCSZ pszOld);

/* Forgets the changes and meanings of the edits from iEdit on, keeping the edits. */
VOID DropChangesFrom(CHANGELIST *pl, ULONG iEdit);

/*
** Appends the edits, changes and meanings of pFrom to pl, after its own:
** the journal of two runs.  ERROR_NOT_ENOUGH_MEMORY.
*/
APIRET AppendJournal(CHANGELIST *pl, const CHANGELIST *pFrom);

/*
** Records what edit iEdit changed to make pszNew of pszOld (two texts as
** the engine edits them): the bytes between their common start and end,
** grown to whole lines, split where lines of both stand unchanged.
** Nothing when they are equal.  ERROR_NOT_ENOUGH_MEMORY.
*/
APIRET RecordChanges(CHANGELIST *pl, ULONG iEdit, PCSZ pszOld, PCSZ pszNew);

/* Where two texts differ: from off on, cbOld bytes of the one stand where cbNew of the other do. */
typedef struct _TEXTSPAN {
    size_t off, cbOld, cbNew;
} TEXTSPAN;

/* The bytes between the common start and the common end of the two texts of cbOld and cbNew. */
VOID FindDifference(PCSZ pszOld, size_t cbOld, PCSZ pszNew, size_t cbNew, TEXTSPAN *ps);

/*
** Where lines begin in a text that a run's edits change, so that the line
** number of a change is counted from a line start marked near it rather
** than from the text's start: line starts, each with the number of lines
** before it, in the order of the text.  RecordSpan keeps them true of the
** text after each edit it records.
*/
#define LINEMARKS_MAX 256

typedef struct _LINEMARK {
    size_t off;   /* a line start */
    ULONG cLines; /* the lines before it */
} LINEMARK;

typedef struct _LINEMARKS {
    LINEMARK aMark[LINEMARKS_MAX];
    ULONG cMarks;
} LINEMARKS;

/* No line start marked yet: for a new text. */
VOID InitLineMarks(LINEMARKS *pm);

/*
** RecordChanges for two texts whose lengths (cbOld, cbNew), ends (their
** marker, or their length: cbEndOld, cbEndNew) and difference (ps,
** FindDifference's) the caller knows.  pm (NULL: none) holds marks of
** pszOld's line starts, made by the calls before on the same run's texts,
** and is made to hold pszNew's.
*/
APIRET RecordSpan(CHANGELIST *pl, ULONG iEdit, PCSZ pszOld, size_t cbOld, size_t cbEndOld,
                  PCSZ pszNew, size_t cbNew, size_t cbEndNew, const TEXTSPAN *ps, LINEMARKS *pm);

/* The bytes of a change's parts. */
static inline const CHAR *ChangeBytes(const CHANGELIST *pl, size_t off)
{
    return pl->pchPool + off;
}

/*
** Where change iChange stands in the text pszText: the offset of its New
** bytes, found whole at a line start, ending at a line end or at the text's
** end; of several places, the one whose lines around match Before and
** After best (up to three lines each), then the nearest to ulLine moved
** by pd->lLines (the lines that edits made since put before it; 0 at
** first); where it stood (offText moved by pd->lBytes) is tried first.  A
** change with no New bytes (lines it removed) needs Before or After to
** match.  -1: it no longer stands (its lines were changed or removed
** since).  Once found, *pd says how far it had moved, for the change
** before it.
*/
typedef struct _UNDODRIFT {
    LONG lLines; /* how far the change found last had moved, in lines */
    LONG lBytes; /* and in bytes */
} UNDODRIFT;

/*
** Where FindLines found a change: the bytes that stand for New, and
** whether they are New's own (else New's lines with other line ends or
** trailing blanks, which a record of version 2 takes too).
*/
typedef struct _LINESFOUND {
    size_t cb;
    BOOL fLoose;
} LINESFOUND;

/* FindLines where New's own bytes stand, the offset RevertChange takes; else -1. */
LONG FindChange(PCSZ pszText, const CHANGELIST *pl, ULONG iChange, UNDODRIFT *pd);

/* FindChange, saying in *pf what stands for New where it was found. */
LONG FindLines(PCSZ pszText, const CHANGELIST *pl, ULONG iChange, UNDODRIFT *pd, LINESFOUND *pf);

/*
** FindLines's first look alone: whether change iChange stands where it
** stood (offText moved by pd->lBytes) with every line around it matching;
** its offset, else -1.  The text ends at cbEnd (its first 0x1A, else its
** length); of the text, only the lines from there up to those after New's
** and the lines before are read, so that pszText may be a text's start
** holding enough of them.
*/
LONG ProbeLines(PCSZ pszText, size_t cbEnd, const CHANGELIST *pl, ULONG iChange,
                const UNDODRIFT *pd, LINESFOUND *pf);

/*
** Whether change iChange is reverted already in the text: its Old lines
** stand (their line ends and trailing blanks aside) between lines that
** match those around it, or, for lines it added, they stand nowhere.
*/
BOOL ChangeReverted(PCSZ pszText, const CHANGELIST *pl, ULONG iChange);

/* Whether the lines of cb bytes at pch stand at a line start of the text, line ends and trailing
 * blanks aside. */
BOOL LinesStandAnywhere(PCSZ pszText, const CHAR *pch, size_t cb);

/* The room RevertChange needs behind the text's NUL. */
size_t RevertRoom(const CHANGELIST *pl, ULONG iChange);

/*
** Puts the Old bytes of change iChange in place of its New ones at offFound
** (FindChange).  When Old ends without a line end (it was the text's last
** line) but New is no longer at the text's end, the line end that New's
** last line had (else the text's own) goes after them, so that no two
** lines are joined.
*/
VOID RevertChange(PSZ pszText, const CHANGELIST *pl, ULONG iChange, LONG offFound);

/*
** The bytes RevertFound puts in place of those found (pf) at offFound,
** made at pchOut (room: RevertRoom); *pcbGone the bytes they replace.  The
** text ends at cbEnd, flNewline is CsysNewlineOf's of it; of the text, only
** the found bytes and the line after them are read.
*/
size_t RevertedLines(PCSZ pszText, size_t cbEnd, ULONG flNewline, const CHANGELIST *pl,
                     ULONG iChange, LONG offFound, const LINESFOUND *pf, PCHAR pchOut,
                     size_t *pcbGone);

/*
** RevertChange for the bytes FindLines found (pf): when they were New's
** lines with other line ends, Old's lines take the line end of the text
** where they go.  Room: RevertRoom, doubled.  FALSE, the text as it was,
** where the memory for the move cannot be had.
*/
BOOL RevertFound(PSZ pszText, const CHANGELIST *pl, ULONG iChange, LONG offFound,
                 const LINESFOUND *pf);

/*
** Writes the undo record: { "format": "csys-undo", "version": 2, "file",
** "edits": [...], "changes": [...], "meanings": [...] } (csys(1)).  Returns whether pf took it.
*/
BOOL WriteRecord(FILE *pf, PCSZ pszFile, const CHANGELIST *pl);

#define CSYSRECORD_CCH_DIGEST 17 /* a digest of the bytes written: 16 hex digits and a NUL */

/*
** WriteRecord with "written": pszWritten, the digest of the bytes the run
** writes to the file ("": none, when they go to standard output).
*/
BOOL WriteRecordOf(FILE *pf, PCSZ pszFile, PCSZ pszWritten, const CHANGELIST *pl);

/*
** Whether the text pszHead, a record's first bytes, begins as WriteRecordOf
** begins a record (or is the start of such a beginning, cut short); its
** "written" goes to szWritten (CSYSRECORD_CCH_DIGEST bytes; "" when none).
*/
BOOL RecordWritten(PCSZ pszHead, PSZ szWritten);

/*
** Reads an undo record of cb bytes at pch into pl (emptied first).
** Refused (ERROR_INVALID_PARAMETER, pszReason saying why in words): anything
** not of that format, a version other than 1 or 2, a change or meaning that names no
** edit, holds no bytes, or holds a NUL or the end-of-file marker 0x1A.
** ERROR_NOT_ENOUGH_MEMORY.
*/
APIRET ParseRecord(const CHAR *pch, size_t cb, CHANGELIST *pl, PSZ pszReason, size_t cbReason);

/*
** Writes the --json report of a run: { "file", "changed", "edits": [ {
** "edit", "script_line", "action", "added", "replaced", "removed" } ] }
** (csys(1)).  Returns whether pf took it.
*/
BOOL WriteEditReport(FILE *pf, PCSZ pszFile, BOOL fChanged, const CHANGELIST *pl);

/*
** Between the record's two units (csysrecord.cpp, csysjson.cpp): room for
** one more item of cbItem bytes in *ppv of *pcMax; a change appended; cb
** bytes copied into the pool (*poff: where); the number of the text's
** lines (textrules.h) that start in cb bytes.  False without memory.
*/
bool RecordGrow(PVOID *ppv, ULONG cItems, ULONG *pcMax, size_t cbItem);
bool RecordAppendChange(CHANGELIST *pl, const CHANGE *pc);
bool RecordPool(CHANGELIST *pl, const CHAR *pch, size_t cb, size_t *poff);
ULONG RecordCountLines(const CHAR *pch, size_t cb);

#endif /* CSYSCMD_CSYSRECORD_H */
