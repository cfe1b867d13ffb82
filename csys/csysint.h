/*
** The engine's own rules of the CONFIG.SYS text: the "SET" that opens a
** statement and the names the engine takes, beside the rules every layer
** shares (textrules.h: case, blanks, line ends, a line's value), and the
** engine's names of its functions in csys.h.  An internal header, not
** installed.
*/
#ifndef CSYS_CSYSINT_H
#define CSYS_CSYSINT_H

#include <stddef.h>
#include <string.h>

#include "csys.h"
#include "csysprim.h" /* CSYS_EOF_MARK, the engine's symbols */
#include "textrules.h"

#define CSYS_CCH_PREFIX 64 /* "SET " + name + "=" + NUL: a kind's prefix */

#ifdef __cplusplus
extern "C" {
#endif

/*
** Writes the assignment prefix of a kind into pszAssignment: "SET NAME="
** (name upper-cased) for CSYS_SET, "SET HELP=" for CSYS_SET_HELP, "=" for
** any other kind.  A NULL name counts as empty.  pszAssignment must hold
** the name plus 6 bytes.
*/
VOID BuildAssignment(USHORT usType, PCSZ pszOptStr, PSZ pszAssignment)
    CSYS_HIDDEN_AS(BuildAssignment);

/* CsysFormatLine (csys.h), by the engine's name. */
VOID FormatLine(PCSZ pszPos, PSZ pszFormatted) CSYS_PUBLIC_AS(CsysFormatLine);

#ifdef __cplusplus
}
#endif

/*
** Whether the bytes at pch begin with "SET", in any case, and a blank: the
** opening of a statement, whose blank formatting keeps.  Reads no byte
** past the first that differs, so never past the line's end.
*/
static inline BOOL BeginsWithSetBlank(PCSZ pch)
{
    return ToUpper(pch[0]) == 'S' && ToUpper(pch[1]) == 'E' && ToUpper(pch[2]) == 'T' &&
           IsBlank(pch[3]);
}

/*
** Why a SET name cannot be one: empty, or one that holds a blank (the
** statement made for it would hold the blank inside its name, which
** formatting keeps), '=' (the line's first '=' would end the name) or a line
** end, or longer than CSYS_MAX_NAME; CSYS_REASON_NONE when it can.  NULL
** is empty.
*/
static inline ULONG NameReason(PCSZ pszName)
{
    size_t cchName = 0;

    if (pszName == NULL || pszName[0] == '\0')
        return CSYS_REASON_NAME_MISSING;
    for (; pszName[cchName] != '\0'; cchName++) {
        if (IsBlank(pszName[cchName]))
            return CSYS_REASON_NAME_BLANK;
        if (pszName[cchName] == '=')
            return CSYS_REASON_NAME_EQUAL;
        if (IsLineEnd(pszName[cchName]))
            return CSYS_REASON_NAME_LINE_END;
    }
    return cchName <= CSYS_MAX_NAME ? CSYS_REASON_NONE : CSYS_REASON_NAME_LONG;
}

/*
** Whether CsysQuery and CsysUpdate take the name for the kind: only CSYS_SET
** uses one, where NULL and "" are the empty name of the "SET =" line, and
** any other name must be one NameReason takes.
*/
static inline BOOL IsUsableName(USHORT usType, PCSZ pszName)
{
    if (usType != CSYS_SET || pszName == NULL || pszName[0] == '\0')
        return TRUE;
    return NameReason(pszName) == CSYS_REASON_NONE;
}

#endif /* CSYS_CSYSINT_H */
