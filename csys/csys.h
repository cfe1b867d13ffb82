/*
** csys: the CONFIG.SYS statement engine.
**
** The engine finds and edits statements in a whole CONFIG.SYS text held in
** memory, in place.  It allocates nothing, keeps no state between calls and
** never touches the platform.  A caller includes it as <csys/csys.h>,
** which finds "os2def.h" beside it; every name the library defines begins
** with Csys (the interface below) or Csys_ (its own, internal).
**
** The text.  A NUL-terminated run of 8-bit bytes.  Lines end at CR, LF or
** CR LF (in any sequence; empty lines are skipped) and at the end-of-file
** marker 0x1A, where the text ends; bytes after the first 0x1A are never
** examined or changed, though an insertion moves them.  A text without any
** 0x1A ends at its NUL.  Upper-casing and case-blind comparison touch the
** ASCII letters only.
**
** What the caller promises.  The buffer has room behind the NUL for the
** growth of one update, CSYS_CB_GROWTH of its name's and value's lengths:
** the new statement and its CR LF, a CR LF before the marker, and the value
** (for CSYS_SET_HELP the path and two ';').  A file read by the service
** exit carries 4,096 bytes of headroom, enough for any name and any value
** of up to 4,000 bytes.  The buffer does not lie in the first 64 KiB of
** the address space, where the placements below are small integers.
**
** Names.  Only CSYS_SET uses the name.  A name that holds a blank, a tab,
** '=', CR, LF or 0x1A could never match the statement made for it (its
** formatted form loses the blank, or its first '=' ends the name), so each
** update would add one more: such a name matches nothing, and an update
** with it changes nothing and returns NULL.
**
** Limits, all set by fixed work buffers of 1,024 bytes:
**   - a name of at most 58 bytes (CSYS_MAX_NAME); a longer one matches
**     nothing, and an update with it changes nothing and returns NULL;
**   - lines of any length are matched in full, but a value copied out to
**     a caller is cut at 1,023 bytes;
**   - CSYS_SET_HELP: a path of at most 1,021 bytes (CSYS_MAX_HELP_PATH) and
**     an existing value of at most 1,023 bytes, else the update changes
**     nothing and returns NULL.
*/
#ifndef CSYS_CSYS_H
#define CSYS_CSYS_H

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statement kinds (usType). */
#define CSYS_SET 201      /* SET name=value: the value is replaced */
#define CSYS_SET_HELP 213 /* SET HELP=path;...: a path is added */

/*
** Placements (pszInsertAt): where a missing statement is created.  Any
** other value is a position in the text, from pszFileBuff up to and
** including the first 0x1A; a position outside that range makes the update
** change nothing and return NULL.
**
** CSYS_BEFORE_LAST and CSYS_AFTER_LAST look for the last line of the
** kind's prefix with no name: one whose formatted form begins with "SET ="
** for CSYS_SET, with "=" for any other kind.  An ordinary statement such as
** SET PATH=... does not count.  Without such a line the statement goes
** before the end-of-file marker.  CSYS_AFTER_LAST readies the end of the
** text (see CsysUpdate) wherever the statement goes.
*/
#define CSYS_AFTER_LAST ((PSZ)(uintptr_t)0xFFFC)  /* after the last line of "SET =" */
#define CSYS_BEFORE_LAST ((PSZ)(uintptr_t)0xFFFD) /* before the last line of "SET =" */
#define CSYS_AT_END ((PSZ)(uintptr_t)0xFFFE)      /* before the end-of-file marker */
#define CSYS_AT_START ((PSZ)(uintptr_t)0xFFFF)    /* at the start of the text */

/*
** The most one update can add to the text, for a name and a value (for
** CSYS_SET_HELP the path) of cchName and cchValue bytes: CSYS_SET adds at
** most "SET " name "=" CR LF, a CR LF before the marker and the value
** (cchName + cchValue + 9); CSYS_SET_HELP, which ignores the name, at most
** "SET HELP=" CR LF, a CR LF and ";" path ";" (cchValue + 15).
*/
#define CSYS_CB_GROWTH(cchName, cchValue) ((cchName) + (cchValue) + 15)

#define CSYS_CCH_WORK 1024      /* size of every work buffer, NUL included */
#define CSYS_MAX_NAME 58        /* "SET " + name + "=" fills a 64-byte prefix */
#define CSYS_MAX_HELP_PATH 1021 /* ';' + path + ';' fills a work buffer */

/*
** Writes the formatted form of the line at pszPos into pszFormatted:
** upper-cased, leading blanks removed, and the first run of blanks before
** the first '=' removed (after "SET" and its blank, when the line begins
** so).  pszFormatted must hold CSYS_CCH_WORK bytes; a longer form is cut
** at 1,023 bytes.  A line matches a kind when this form begins with the
** kind's prefix: "SET NAME=" (the name upper-cased) for CSYS_SET, "SET
** HELP=" for CSYS_SET_HELP, "=" for any other kind.
*/
VOID CsysFormatLine(PCSZ pszPos, PSZ pszFormatted);

/*
** Start of the next non-empty line after the line holding pszPos, or NULL
** when the text ends first (at 0x1A or at the NUL): the lines the engine
** reads, from the text's start on.
*/
PSZ CsysNextLine(PSZ pszPos);

/*
** Finds the last line, from pszFileBuff on, whose formatted form begins
** with the kind's prefix (ignoring case).  Returns its start, or NULL.
** pszRetValue receives that line's value, the text after its first '='
** (empty when nothing matches); it must hold CSYS_CCH_WORK bytes and a
** longer value is cut at 1,023 bytes.  pszOptStr may be NULL: empty name.
*/
PSZ CsysQuery(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PSZ pszRetValue);

/*
** Makes the text at pszFileBuff hold the statement of usType and
** pszOptStr (NULL counts as the empty name), in place:
**   - an existing statement (the last that matches) is changed where it
**     stands, whatever the placement;
**   - a missing one is created at pszInsertAt as its prefix and CR LF,
**     except that a new CSYS_SET_HELP statement always goes before the
**     marker; a statement that goes before the marker first readies the end
**     of the text: a CR LF goes before the marker unless the text is empty
**     or its last line ends with LF;
**   - CSYS_SET: the value becomes pszUpdate, exactly as passed;
**   - CSYS_SET_HELP: pszUpdate is a path, added with a ';' unless it occurs
**     anywhere in the list (ignoring case): at the list's end for
**     CSYS_AT_END, CSYS_BEFORE_LAST and CSYS_AFTER_LAST, at its start for
**     CSYS_AT_START, at the position for a position; a statement created by
**     this update takes it at the list's end for a position too;
**   - any other kind: only the prefix line is made to exist.
** Returns the start of the statement's line as it stood before the value
** was inserted, or NULL when the update was refused (see the names, the
** limits and the placements above) and nothing was changed.
*/
PSZ CsysUpdate(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PCSZ pszUpdate, PSZ pszInsertAt);

#ifdef __cplusplus
}
#endif

#endif /* CSYS_CSYS_H */
