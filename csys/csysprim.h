/*
** Text buffer primitives of the CONFIG.SYS engine (internal, not
** installed).
**
** All of them work in place on NUL-terminated text and allocate nothing.
** A line runs up to the first CR, LF or end-of-file marker (0x1A); the text
** ends at the first 0x1A, or at the NUL where the text holds no marker.
** Blanks are space and tab.
**
** Lengths: InsertString handles strings of any length in full; it counts
** in size_t, so a string of 65,535 bytes or more is neither cut short nor
** scanned forever.
**
** Symbols.  The engine calls its functions by these names, but the library
** defines only names that begin with Csys, so that none clashes with a
** caller's own: CSYS_HIDDEN_AS gives an internal function the symbol
** Csys_<name>, hidden from the shared library's exports (a static libcsys.a
** still defines it, under that name); CSYS_PUBLIC_AS gives a function the
** symbol of its public name in csys.h.  Every function of the engine that
** is not static is declared so, here or in csysint.h (an asm label and a
** visibility attribute: GCC and Clang).
*/
#ifndef CSYS_CSYSPRIM_H
#define CSYS_CSYSPRIM_H

#include <string.h>

#include "os2def.h"

#define CSYS_SYMBOL_STR_(x) #x
#define CSYS_SYMBOL_STR(x) CSYS_SYMBOL_STR_(x)
#define CSYS_SYMBOL(name) __asm__(CSYS_SYMBOL_STR(__USER_LABEL_PREFIX__) #name)
#define CSYS_HIDDEN_AS(name) CSYS_SYMBOL(Csys_##name) __attribute__((visibility("hidden")))
#define CSYS_PUBLIC_AS(name) CSYS_SYMBOL(name)

#ifdef __cplusplus
extern "C" {
#endif

#define CSYS_EOF_MARK '\x1a' /* end-of-file marker of a CONFIG.SYS text */

/*
** Replaces the bytes from pszInsertAt up to, not including, pszSaveAfter
** by the text of pszInsert (without its NUL), moving the rest of the
** string.  Returns the change in length as a 32-bit value (-2 is
** 0xFFFFFFFE).  The caller guarantees room for the growth.
*/
ULONG InsertString(PCSZ pszInsert, PSZ pszInsertAt, PSZ pszSaveAfter) CSYS_HIDDEN_AS(InsertString);

/*
** The bytes of the line at pch, up to its end (CR, LF, 0x1A or NUL): what
** LineLength (textrules.h) counts, found by the C library's search, many
** bytes at a time, for the walks that pass every line.
*/
static inline size_t LineBytes(PCSZ pch)
{
    return strcspn(pch, "\r\n\x1a"); /* and the NUL, where every search stops */
}

/* CsysNextLine (csys.h). */
PSZ NextLine(PSZ pszPos) CSYS_PUBLIC_AS(CsysNextLine);

#ifdef __cplusplus
}
#endif

#endif /* CSYS_CSYSPRIM_H */
