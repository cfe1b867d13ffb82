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
** Whether CsysQuery and CsysUpdate take the name for the kind: only CSYS_SET
** uses one, and a name of more than CSYS_MAX_NAME bytes, or one that holds
** a blank (formatting drops it, or the line's first '=' ends the name), '='
** or a line end, never matches the statement made for it.
*/
static inline BOOL IsUsableName(USHORT usType, PCSZ pszName)
{
    size_t cchName = 0;

    if (usType != CSYS_SET || pszName == NULL)
        return TRUE;
    for (; pszName[cchName] != '\0'; cchName++)
        if (IsBlank(pszName[cchName]) || pszName[cchName] == '=' || IsLineEnd(pszName[cchName]))
            return FALSE;
    return cchName <= CSYS_MAX_NAME;
}

#endif /* CSYS_CSYSINT_H */
