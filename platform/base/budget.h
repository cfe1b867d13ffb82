/*
** The budget of a drive's opens (os2.h, PLATFORM_LOCK_WAIT_MS): one
** deadline, started for each open or once for all the opens while
** PlatformShareWaits holds, that every wait, walk and listing counts
** against.  Process-wide, not thread-safe.
*/
#ifndef PLATFORM_BASE_BUDGET_H
#define PLATFORM_BASE_BUDGET_H

#include "os2def.h"

/* The time from each start to its deadline, in ms. */
void PlatSetBudget(ULONG msWait);

/* Starts the deadline now. */
void PlatStartBudget(void);

/* Whether the deadline has not come yet. */
bool PlatBudgetLeft(void);

/*
** Sleeps *pmsStep ms (doubled up to 16 for the next time), or less where
** the deadline comes first; false, without sleeping, once it has come.
*/
bool PlatWaitABit(long *pmsStep);

/* How many times PlatWaitABit slept since the process began, and how long in all (ms). */
void PlatQueryWaits(PULONG pcWaits, PULONG pmsWaited);

#endif /* PLATFORM_BASE_BUDGET_H */
