/*
** The engine's own rules of the CONFIG.SYS text: the "SET" that opens a
** statement and the names the engine takes, beside the rules every layer
** shares (textrules.h: case, blanks, line ends, a line's value).  An
** internal header, not installed.
*/
#ifndef CSYS_CSYSINT_H
#define CSYS_CSYSINT_H

#include <stddef.h>
#include <string.h>

#include "csys.h"
#include "csysprim.h" /* CSYS_EOF_MARK */
#include "textrules.h"

#define CSYS_CCH_PREFIX 64 /* "SET " + name + "=" + NUL: a kind's prefix */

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
