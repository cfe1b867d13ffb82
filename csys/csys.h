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
** marker 0x1A, where the text ends.  The bytes after the first 0x1A are no
** part of the text: no line, statement, value or position lies there, and
** no call changes them, though an edit that grows or shrinks the text moves
** them with it.  The NUL must still follow them: the calls may read them
** while they look for the text's end (an edit that moves them reads them
** all, to the NUL; a lookup may read some of them, never past the NUL), and
** only CsysNewlineOf reads none.  A text without any 0x1A ends at its NUL.
** Upper-casing and case-blind comparison touch the ASCII letters only.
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
** '=', CR, LF or 0x1A could never match the statement made for it (no
** prefix holds a blank inside the name, and its first '=' ends it), so each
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
** including the first 0x1A (or the NUL of a text without one); a position
** outside that range makes the update change nothing and return NULL.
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
** upper-cased, leading blanks removed, and at most one run of blanks
** removed: the first run before the first '=' (after "SET" and its blank,
** when the line begins so), when it stands right after that blank or right
** before the '='.  A run inside a word stays ("SE T A=1" and "SET A B=2"
** are no statements of SET A or SET AB), and so does a second run ("SET  A
** =1").  pszFormatted must hold CSYS_CCH_WORK bytes; a longer form is cut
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
**     marker; a statement that goes before the marker (CSYS_AT_END, or a
**     position at the end of the text) first readies the end of the text:
**     a CR LF goes before the marker unless the text is empty or its last
**     line ends with LF;
**   - CSYS_SET: the value becomes pszUpdate, exactly as passed;
**   - CSYS_SET_HELP: pszUpdate is a path, added unless it occurs anywhere
**     in the list (ignoring case): as "path;" at the list's start for
**     CSYS_AT_START, and at a position that begins an element of the list's
**     value (its first byte, or a byte after one of its ';', up to the
**     value's end); else at the list's end (for CSYS_AT_END,
**     CSYS_BEFORE_LAST, CSYS_AFTER_LAST, and a position anywhere else:
**     another line, a line end, the marker, inside an element), as ";path;"
**     or, where the list is empty or ends with ';', as "path;", before the
**     value's trailing blanks.  A statement created by this update is
**     "SET HELP=path;";
**   - any other kind: only the prefix line is made to exist.
** Returns the start of the statement's line as it stood before the value
** was inserted, or NULL when the update was refused (see the names, the
** limits and the placements above) and nothing was changed.
*/
PSZ CsysUpdate(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PCSZ pszUpdate, PSZ pszInsertAt);

/*
** ---- Every statement: keywords, lines, path lists, remarks ----
**
** The statement table.  Each keyword of the CONFIG.SYS statement set has
** a kind (CsysKeywordKind; CsysKeywordAt lists them all):
**   - CSYS_KW_ONE: one value, the last statement in force (LIBPATH=...,
**     PROTSHELL=..., BUFFERS=...);
**   - CSYS_KW_LOAD: a line that loads something, many of a kind (DEVICE,
**     DEVICEHIGH, BASEDEV, IFS, RUN, CALL), known by its keyword and the
**     file name of what it loads: the last component (after '\', '/' or
**     ':') of the first word after the '=';
**   - CSYS_KW_DEVINFO: DEVINFO, many of a kind, known by its first field
**     (the text after the '=' up to the first ',' or blank);
**   - CSYS_KW_SET: SET NAME=VALUE, known by its name;
**   - CSYS_KW_REM: REM, a remark.
**
** Lines.  A line is a statement of keyword KW when its formatted form (see
** FormatLine) begins with "KW=", and a SET statement of NAME when it
** begins with "SET NAME=" (as CsysQuery matches it).  A line whose bytes
** after its leading blanks begin with "REM" (any case) and a blank or the
** line's end is a remark: it is no statement for any operation but
** CsysUnrem, which reads the statement it holds, after "REM" and its
** blanks.  Keys (file names, fields, names) compare ignoring ASCII case.
**
** Selectors.  Most operations below name the statements they touch by a
** keyword and a key, pszKeyword and pszKey:
**   - "SET" (any case) and NAME: the SET statements of NAME (NAME at most
**     CSYS_MAX_NAME bytes, without blank, '=' or line end);
**   - a CSYS_KW_ONE keyword and NULL (or ""): that keyword's statements;
**   - a CSYS_KW_LOAD or CSYS_KW_DEVINFO keyword and NULL (or ""): every
**     line of that keyword; with a key: the lines whose key equals it.  The
**     key given is reduced by the same rule as a line's (C:\OS2\COM.SYS
**     names COM.SYS; SCR,VGA names SCR).
** Any other selector (a word outside the table, REM, a key for a
** CSYS_KW_ONE keyword, SET without a usable name) is refused with
** ERROR_INVALID_PARAMETER.
**
** New lines end with CR LF, or with LF alone when flOptions holds
** CSYS_NL_LF (CsysNewlineOf tells which a text uses).  A line that goes
** before the end-of-file marker first readies the end of the text: a line
** end goes before the marker unless the text is empty or its last line
** ends with LF.
**
** Every edit works in place and allocates nothing; the room it needs
** behind the NUL is its growth macro's.  Values, lines and paths of any
** length are handled in full; the strings given (keywords, keys, values,
** lines, paths) lie outside the text.  A refusal (a code other than NO_ERROR)
** changes nothing.  *pcChanged (when pcChanged is not NULL) receives the
** number of statements, elements or lines the edit changed, added or
** removed: 0 exactly when the text is byte for byte as it was.
*/

/* Keyword kinds (CsysKeywordKind). */
#define CSYS_KW_NONE 0    /* not a keyword of the table */
#define CSYS_KW_ONE 1     /* one value, the last statement in force */
#define CSYS_KW_LOAD 2    /* loads a file, many of a kind, keyed by its file name */
#define CSYS_KW_DEVINFO 3 /* many of a kind, keyed by the first field */
#define CSYS_KW_SET 4     /* SET NAME=VALUE, keyed by the name */
#define CSYS_KW_REM 5     /* a remark */

#define CSYS_CCH_KEYWORD 24 /* the longest keyword of the table and its NUL fit */

/* Line ends of new lines (flOptions). */
#define CSYS_NL_CRLF 0x0000 /* CR LF, as CsysUpdate writes */
#define CSYS_NL_LF 0x0001   /* LF alone: for a text without any CR */

/* Where CsysPathAdd puts a path in the list (usWhere). */
#define CSYS_PATH_AT_END 0   /* after the last element */
#define CSYS_PATH_AT_START 1 /* before the first element */
#define CSYS_PATH_BEFORE 2   /* before the first element that matches pszAnchor */
#define CSYS_PATH_AFTER 3    /* after the first element that matches pszAnchor */

/*
** The most each edit adds to the text.  cchName is the length of the
** keyword, or of NAME for SET NAME; cchValue of the value; cchLine of the
** line given to CsysLineAdd; cchPaths the sum of the lengths of the cPaths
** paths; cLines the number of lines a CsysRem touches (CsysCountStatements
** of its selector).  CsysRemoveStatement, CsysPathRemove and CsysUnrem
** never grow the text.
*/
#define CSYS_CB_SET_GROWTH(cchName, cchValue) ((cchName) + (cchValue) + 9)
#define CSYS_CB_LINE_GROWTH(cchLine) ((cchLine) + 4)
#define CSYS_CB_PATH_GROWTH(cchName, cchPaths, cPaths) ((cchName) + (cchPaths) + (cPaths) + 9)
#define CSYS_CB_REM_GROWTH(cLines) (4 * (cLines))

/*
** The kind of pszKeyword in the statement table, ignoring ASCII case
** ("libpath" is CSYS_KW_ONE); CSYS_KW_NONE for NULL or any other word.
*/
USHORT CsysKeywordKind(PCSZ pszKeyword);

/*
** The iKeyword-th keyword of the table (from 0, in ASCII order), upper-
** cased; *pusKind (when pusKind is not NULL) receives its kind.  NULL past
** the last one.  The strings are the engine's, never to be changed.
*/
PCSZ CsysKeywordAt(ULONG iKeyword, PUSHORT pusKind);

/*
** CSYS_NL_LF when the text (up to its first 0x1A, or its NUL) holds no CR,
** else CSYS_NL_CRLF.  Reads no byte past the first 0x1A.
*/
ULONG CsysNewlineOf(PCSZ pszFileBuff);

/*
** A statement line, as the lookups below describe it.  The spans point into
** the text; the value runs from the byte after the line's first '=' to the
** line's end.  The key is the bytes as written: the file name
** (CSYS_KW_LOAD), the first field (CSYS_KW_DEVINFO), the name (CSYS_KW_SET,
** for showing: from after "SET" and its blanks to the '=', less trailing
** blanks), empty for CSYS_KW_ONE.  pchNext is the byte after the line's own
** line end (one CR LF, CR or LF), where a line that follows it would go; it
** is the end of the text when the line has none.
*/
typedef struct _CSYSSTMT {
    PSZ pszLine;     /* the line's start, its leading blanks included */
    PSZ pchNext;     /* the byte after the line's own line end */
    USHORT usKind;   /* CSYS_KW_ONE, CSYS_KW_LOAD, CSYS_KW_DEVINFO or CSYS_KW_SET */
    PCSZ pszKeyword; /* the table's keyword, upper-cased ("SET" for SET) */
    PCHAR pchKey;    /* the key as written, cchKey bytes */
    ULONG cchKey;
    PCHAR pchValue; /* the value, cchValue bytes */
    ULONG cchValue;
} CSYSSTMT, *PCSYSSTMT;

/*
** Steps through the statements of the text at pszFileBuff in file order:
** the first after the line at pszAfter (a line start an earlier call gave,
** or NULL: from the first line on) that
** the selector matches, where pszKeyword NULL matches every statement of
** the table (remarks and other lines never).  With pszKeyword NULL a SET
** line counts only as the statement of the name it is written with (the
** key below), when the selector "SET" and that name is one the lookups take
** and matches that very line: "SET  A =1" (the second blank run stays in
** the formatted form), "SET A B=2" and "SET =5" are statements of no name
** and are passed over.
** Returns its line start and fills *pStmt (when pStmt is not NULL), or
** NULL when there is none or the selector is refused.  Reads only.
*/
PSZ CsysNextStatement(PSZ pszFileBuff, PSZ pszAfter, PCSZ pszKeyword, PCSZ pszKey, PCSYSSTMT pStmt);

/*
** The last statement the selector matches (for a CSYS_KW_ONE keyword, the
** one in force), as CsysNextStatement gives it; NULL when there is none or
** the selector is refused.  Reads only; the value is not copied or cut.
*/
PSZ CsysFindStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSSTMT pStmt);

/*
** The number of statements the selector matches (0 when it is refused:
** "SET" with a NULL or empty name counts nothing, as it finds nothing).
*/
ULONG CsysCountStatements(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey);

/*
** Sets the value of a one-value statement: SET NAME (pszKeyword "SET",
** pszName NAME) or a CSYS_KW_ONE keyword (pszName NULL).  The last
** statement's value becomes pszValue where it stands (the bytes after its
** first '=' up to its line end); without one, the line "SET NAME=VALUE" (NAME
** upper-cased) or "KEYWORD=VALUE" and its line end is created at
** pszInsertAt: CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST and
** CSYS_AFTER_LAST as for CsysUpdate (their kind's line with no name is
** "SET =", or "KEYWORD=" itself, which then never exists), or a position in
** the text (a position at the end of the text readies it first).  For SET
** with CSYS_NL_CRLF the text becomes exactly what CsysUpdate's CSYS_SET
** makes of it.  *ppszLine (when ppszLine is not NULL) receives the
** statement's line start.
** Refused (ERROR_INVALID_PARAMETER): a selector of another kind
** (CSYS_KW_LOAD and CSYS_KW_DEVINFO lines take CsysLineAdd), a value that
** holds CR, LF or 0x1A, a position outside the text.
** Room: CSYS_CB_SET_GROWTH(cchName, cchValue).
*/
APIRET CsysSetStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                        PSZ pszInsertAt, ULONG flOptions, PSZ *ppszLine, PULONG pcChanged);

/*
** Removes every line the selector matches, each with its own line end (one
** CR LF, CR or LF; a last line without one leaves the line end before it).
** Remarks stay.  For unset (SET NAME or a keyword) and line-remove
** (KEYWORD and a key).  Room: none.
*/
APIRET CsysRemoveStatement(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged);

/*
** Adds a many-of-a-kind line: pszLine is its whole text, "KEYWORD=VALUE",
** whose formatted form begins with a CSYS_KW_LOAD or CSYS_KW_DEVINFO
** keyword and '='.  When an active line of the same keyword and key
** exists, the last one's text (from its start to its line end) becomes
** pszLine where it stands.  Otherwise the line and a line end go in at
** pszInsertAt: CSYS_AFTER_LAST (right after the last line of that keyword,
** or before the marker when there is none), CSYS_BEFORE_LAST (before that
** last line, or before the marker), CSYS_AT_END, CSYS_AT_START, or a
** position that begins a line (the text's start, a byte after CR or LF, or
** the end of the text, which is readied first).  *ppszLine (when ppszLine
** is not NULL) receives the line's start.
** Refused (ERROR_INVALID_PARAMETER): a line of no such keyword, one that
** holds CR, LF or 0x1A, a position that begins no line or lies outside
** the text.  Room: CSYS_CB_LINE_GROWTH(strlen(pszLine)).
*/
APIRET CsysLineAdd(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions, PSZ *ppszLine,
                   PULONG pcChanged);

/*
** Path lists: the value of the last SET NAME statement (pszKeyword "SET",
** pszName NAME) or of the last LIBPATH statement (pszKeyword "LIBPATH",
** pszName NULL).  An element is the text between ';'s.  An element matches
** a path when the two are equal ignoring ASCII case, blanks around them,
** and one trailing '\' that is not their first byte and does not follow a
** ':' (C:\OS2\DLL\ matches c:\os2\dll; C:\ does not match C:).  The
** value's trailing blanks are not part of its last element.
**
** CsysPathAdd adds each of the cPaths paths at apszPaths, in the order
** given, unless an element (one added before it included) matches it.
** Every existing element and separator stays byte for byte, one ';' goes
** between elements, and no empty element is created:
**   - CSYS_PATH_AT_END: after the last element: "A;B" takes ";P", "A;B;"
**     takes "P;" (it still ends with ';'); the value's trailing blanks stay
**     behind it;
**   - CSYS_PATH_AT_START: "P;" before the first element;
**   - CSYS_PATH_BEFORE: "P;" before the first element that matches
**     pszAnchor; CSYS_PATH_AFTER: ";P" after it; when no element matches
**     pszAnchor, at the end;
**   - a path after the first that is added at the start or after an
**     anchor goes after the path added before it, so that the paths stand
**     in the order given;
**   - an empty (or all-blank) value takes "P;"; a missing statement is
**     created before the marker as "SET NAME=P;" (NAME upper-cased) or
**     "LIBPATH=P;", and its line end.
** Refused (ERROR_INVALID_PARAMETER): another selector, a path that is
** empty, begins or ends with a blank, or holds ';', CR, LF or 0x1A (the
** same for pszAnchor), an unknown usWhere.
** Room: CSYS_CB_PATH_GROWTH(cchName, cchPaths, cPaths), cchName the length
** of NAME or 7 for LIBPATH.
*/
APIRET CsysPathAdd(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                   ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions, PULONG pcChanged);

/*
** Removes from the list (as for CsysPathAdd) every element that matches
** pszPath, each with one ';': the one after it, or for the last element
** the one before it ("A;B;C" less B is "A;C", "A;B;" less B is "A;",
** "A;B" less B is "A", "B" less B is empty; trailing blanks stay).  The
** statement itself stays.  Refused as for CsysPathAdd.  Room: none.
*/
APIRET CsysPathRemove(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                      PULONG pcChanged);

/*
** CsysRem puts "REM " before every active line the selector matches (after
** the line's leading blanks).  CsysUnrem takes "REM" and the blanks after
** it off every remark whose statement the selector matches.  CsysUnrem
** after CsysRem of the same selector gives the text back byte for byte,
** unless the text already held remarks of those statements ("REM
** DEVICE=X" before a CsysRem of DEVICE), which CsysUnrem takes off too.
** Room: CSYS_CB_REM_GROWTH(CsysCountStatements(...)) for CsysRem, none for
** CsysUnrem.
*/
APIRET CsysRem(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged);
APIRET CsysUnrem(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PULONG pcChanged);

/*
** ---- Why an operation refuses ----
**
** Every refusal above has a reason, a code of its own (ulReason), and
** CsysReason gives its words.  The calls above keep their codes (a refusal
** is ERROR_INVALID_PARAMETER); the calls below are the same operations, made
** by the same code, that also say why: each takes a CSYSRESULT, which
** receives the reason, the count and the statement's line.  The codes are
** stable: a new one is only ever added.
*/
#define CSYS_REASON_NONE 0            /* not refused */
#define CSYS_REASON_NO_TEXT 1         /* pszFileBuff is NULL */
#define CSYS_REASON_NO_KEYWORD 2      /* the keyword is no keyword of the table */
#define CSYS_REASON_REMARK 3          /* REM, or a remark, given as a statement */
#define CSYS_REASON_NAME_MISSING 4    /* SET without a name */
#define CSYS_REASON_NAME_LONG 5       /* a name of more than CSYS_MAX_NAME bytes */
#define CSYS_REASON_NAME_BLANK 6      /* a name that holds a blank or a tab */
#define CSYS_REASON_NAME_EQUAL 7      /* a name that holds '=' */
#define CSYS_REASON_NAME_LINE_END 8   /* a name that holds CR, LF or 0x1A */
#define CSYS_REASON_KEY_NOT_TAKEN 9   /* a key for a keyword of one value */
#define CSYS_REASON_KEY_EMPTY 10      /* a key (or a line's) that names no file, no field */
#define CSYS_REASON_KEY_LINE_END 11   /* CsysSplitSelector: a key that holds CR, LF or 0x1A */
#define CSYS_REASON_MANY 12           /* a keyword of many lines where one value is meant */
#define CSYS_REASON_NO_LIST 13        /* a statement whose value is no path list */
#define CSYS_REASON_NO_VALUE 14       /* pszValue is NULL */
#define CSYS_REASON_VALUE_LINE_END 15 /* a value that holds CR, LF or 0x1A */
#define CSYS_REASON_NO_LINE 16        /* pszLine is NULL */
#define CSYS_REASON_LINE_LINE_END 17  /* a line that holds CR, LF or 0x1A */
#define CSYS_REASON_LINE_ONE 18       /* a line of a keyword of one value, or of SET */
#define CSYS_REASON_LINE_KEYWORD 19   /* a line of no keyword of many lines */
#define CSYS_REASON_PATH_EMPTY 20     /* an empty path (NULL included) */
#define CSYS_REASON_PATH_BLANK 21     /* a path that begins or ends with a blank */
#define CSYS_REASON_PATH_SEMICOLON 22 /* a path that holds ';' */
#define CSYS_REASON_PATH_LINE_END 23  /* a path that holds CR, LF or 0x1A */
#define CSYS_REASON_ANCHOR_EMPTY 24   /* the same four for pszAnchor */
#define CSYS_REASON_ANCHOR_BLANK 25
#define CSYS_REASON_ANCHOR_SEMICOLON 26
#define CSYS_REASON_ANCHOR_LINE_END 27
#define CSYS_REASON_NO_PATHS 28 /* cPaths paths, but apszPaths is NULL */
#define CSYS_REASON_WHERE 29    /* an unknown usWhere */
#define CSYS_REASON_OUTSIDE 30  /* a position outside the text */
#define CSYS_REASON_MID_LINE 31 /* a position that begins no line */

/* What an edit did, or why it refused. */
typedef struct _CSYSRESULT {
    ULONG ulReason; /* CSYS_REASON_NONE, or why the edit was refused (nothing changed) */
    ULONG cChanged; /* as *pcChanged above: 0 exactly when the text is as it was */
    PSZ pszLine;    /* CsysSetStatementEx, CsysLineAddEx: the statement's line; else NULL */
    BOOL fCreated;  /* a new statement (line, or for a path list its statement) was made */
    ULONG iPath;    /* CsysPathAddEx refusing a path: its index in apszPaths; else 0 */
} CSYSRESULT, *PCSYSRESULT;

/*
** The words of a reason, as a sentence without its full stop ("the key is
** empty"); "" for CSYS_REASON_NONE, "an unknown reason" for a code no
** version of this library has given.  The strings are the engine's.
*/
PCSZ CsysReason(ULONG ulReason);

/*
** Why the selector (see "Selectors" above) is refused, or CSYS_REASON_NONE
** when the edits take it.  pszKeyword NULL, which the lookups take as every
** statement, is CSYS_REASON_NONE too.
*/
ULONG CsysSelectorReason(PCSZ pszKeyword, PCSZ pszKey);

/*
** The selector one word names, as a command line writes it: "SET NAME"
** ("SET" in any case and one blank: the SET statement of NAME, even where
** NAME is a keyword), with fKey "KEYWORD=KEY" (split at the first '='),
** a keyword of the table (its statements), or else NAME alone (the SET
** statement of NAME).  pszKeyword (CSYS_CCH_KEYWORD bytes) receives "SET"
** or the table's keyword, upper-cased; *ppszKey the key or name, a pointer
** into pszWord, or NULL when there is none.  Returns the selector's reason
** (CsysSelectorReason), CSYS_REASON_NO_KEYWORD for a KEYWORD=KEY of no
** keyword of the table (pszKeyword then empty), CSYS_REASON_KEY_LINE_END
** for a KEY that holds CR, LF or 0x1A (which a selector's key would be cut
** at).
*/
ULONG CsysSplitSelector(PCSZ pszWord, BOOL fKey, PSZ pszKeyword, PCSZ *ppszKey);

/*
** The edits above, with their arguments and their rules, each filling
** *pResult (which must not be NULL) and returning the same code.  Each
** refusal listed above gives the reason whose comment names it; the
** arguments are judged in the order the edit reads them (the text, the
** selector, the kind, the value, line or paths, the position).
** fCreated: CsysSetStatementEx and CsysLineAddEx made a new line (else the
** last one changed where it stands, or stayed); CsysPathAddEx made the
** list's statement.
*/
APIRET CsysSetStatementEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                          PSZ pszInsertAt, ULONG flOptions, PCSYSRESULT pResult);
APIRET CsysRemoveStatementEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult);
APIRET CsysLineAddEx(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions,
                     PCSYSRESULT pResult);
APIRET CsysPathAddEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                     ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions,
                     PCSYSRESULT pResult);
APIRET CsysPathRemoveEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                        PCSYSRESULT pResult);
APIRET CsysRemEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult);
APIRET CsysUnremEx(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult);

/*
** ---- What an edit changed ----
**
** The calls below are the edits above, with their arguments, their rules
** and their CSYSRESULT, that also say which bytes they changed: each calls
** pfnSpan (when it is not NULL) with pvUser once for each span of the text
** it changed, before it returns.  A span is cbRemoved bytes of the text as
** it was, at offSpan, replaced by the cbInserted bytes that stand at offSpan
** in the text as it is now.  The spans come in the text's order, each after
** the one before it and apart from it (touching changes are one span), so
** offSpan is an offset into the text as the spans before it left it and
** into the new text alike: replacing, span by span, cbRemoved bytes at
** offSpan of a copy of the old text by the new text's cbInserted bytes at
** offSpan makes the copy the new text.  The old bytes of a span lie at
** offSpan less the growth (cbInserted - cbRemoved) of the spans before it.
** An edit that refuses, or changes nothing, calls pfnSpan never; the bytes
** after the marker, which an edit only moves, are in no span.  pfnSpan must
** not change the text.
*/
typedef struct _CSYSSPAN {
    ULONG offSpan;    /* where the span lies, in the new text and in the old shifted so far */
    ULONG cbRemoved;  /* bytes of the old text it replaced */
    ULONG cbInserted; /* bytes of the new text it holds */
} CSYSSPAN, *PCSYSSPAN;

typedef VOID (*PCSYSSPANFN)(PVOID pvUser, const CSYSSPAN *pSpan);

APIRET CsysSetStatementSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszValue,
                             PSZ pszInsertAt, ULONG flOptions, PCSYSRESULT pResult,
                             PCSYSSPANFN pfnSpan, PVOID pvUser);
APIRET CsysRemoveStatementSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult,
                                PCSYSSPANFN pfnSpan, PVOID pvUser);
APIRET CsysLineAddSpans(PSZ pszFileBuff, PCSZ pszLine, PSZ pszInsertAt, ULONG flOptions,
                        PCSYSRESULT pResult, PCSYSSPANFN pfnSpan, PVOID pvUser);
APIRET CsysPathAddSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ const *apszPaths,
                        ULONG cPaths, USHORT usWhere, PCSZ pszAnchor, ULONG flOptions,
                        PCSYSRESULT pResult, PCSYSSPANFN pfnSpan, PVOID pvUser);
APIRET CsysPathRemoveSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszName, PCSZ pszPath,
                           PCSYSRESULT pResult, PCSYSSPANFN pfnSpan, PVOID pvUser);
APIRET CsysRemSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult,
                    PCSYSSPANFN pfnSpan, PVOID pvUser);
APIRET CsysUnremSpans(PSZ pszFileBuff, PCSZ pszKeyword, PCSZ pszKey, PCSYSRESULT pResult,
                      PCSYSSPANFN pfnSpan, PVOID pvUser);

#ifdef __cplusplus
}
#endif

#endif /* CSYS_CSYS_H */
