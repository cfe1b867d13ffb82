/*
** The meaning of an edit, for undo: what a path-add, a path-remove or a
** set did to a list or a value, noted from the text before the edit, and
** reverted by meaning where the edit's lines no longer stand as it left
** them (another installer's element added to the same LIBPATH since, the
** value set again by someone else).  csysrecord.h keeps the meanings.
*/
#ifndef CSYSCMD_CSYSMEANING_H
#define CSYSCMD_CSYSMEANING_H

#include "csysrecord.h"
#include "csysrun.h"

/*
** Notes in pl, for edit iEdit, what the edit pa is about to do to
** pszText: each element a path-add adds that the list lacks, each element
** a path-remove takes out and the element before it, each value a set
** changes and the value it had.  Other edits have no meaning to note.
** ERROR_NOT_ENOUGH_MEMORY.
*/
APIRET NoteMeanings(CHANGELIST *pl, ULONG iEdit, const CSYSARGS *pa, PSZ pszText);

/* Whether edit iEdit of pl has a meaning. */
BOOL HasMeaning(const CHANGELIST *pl, ULONG iEdit);

/*
** Reverts edit iEdit of pl in pcf's text by its meanings, last first: a
** path-add's element taken out of its list wherever the list's line stands
** (and the statement removed when the edit made it and it is left empty),
** a path-remove's element put back after the element that stood before it
** (at the start when it was first, at the end when that one is gone), a
** set's old value put back (or the statement it created removed) while the
** value is the one the edit set.  *pcLeft: the meanings that no longer
** stand (the value changed since, the list gone); *pcReverted: those that
** were reverted already.  ERROR_NOT_ENOUGH_MEMORY.
*/
APIRET RevertMeanings(CONFIGFILE *pcf, const CHANGELIST *pl, ULONG iEdit, ULONG *pcLeft,
                      ULONG *pcReverted);

/*
** Undo: the changes of the record pl reverted in pcf's text, newest first:
** each found where it stands (FindLines) and put back, else, for an edit
** that has a meaning, the edit reverted by its meanings as a whole, else
** (a record of version 2) counted as reverted already when it is.
** pfnStep (NULL: none) is asked before each change whether to go on, told
** the length of the text as reverted so far; it
** reports why not (ERROR_INVALID_PARAMETER then).  aiLeft (room for every
** change) receives the changes left, last first, *pcLeft how many;
** *pcAlready counts those reverted already.  ERROR_NOT_ENOUGH_MEMORY.
*/
typedef bool (*PFNUNDOSTEP)(PVOID pv, const CONFIGFILE *pcf, size_t cbText, ULONG iChange);

APIRET UndoRecord(CONFIGFILE *pcf, const CHANGELIST *pl, PFNUNDOSTEP pfnStep, PVOID pv,
                  ULONG *aiLeft, ULONG *pcLeft, ULONG *pcAlready);

#endif /* CSYSCMD_CSYSMEANING_H */
