/*
** The deadline of the opens' waits, and the waits themselves.
*/
#include "budget.h"

#include <time.h>

// Keeps one absolute deadline on the monotonic clock, so changes to the wall clock don't move it.
// PlatSetBudget alone leaves a running deadline as it is; the new length counts from the next
// PlatStartBudget. Before the first start the deadline is zero, which reads as passed.
static ULONG msBudget = 5000; /* PLATFORM_LOCK_WAIT_MS, set again by the layer */
static struct timespec tsDeadline;
static ULONG cWaits, msWaited; /* since the process began, for tests */

void PlatSetBudget(ULONG msWait)
{
    msBudget = msWait;
}

void PlatStartBudget(void)
{
    clock_gettime(CLOCK_MONOTONIC, &tsDeadline);
    tsDeadline.tv_sec += (time_t)(msBudget / 1000);
    tsDeadline.tv_nsec += (long)(msBudget % 1000) * 1000000;
    // One carry is enough, as both parts are below a second: 900000000 + 250000000 ns becomes one
    // second more and 150000000.
    if (tsDeadline.tv_nsec >= 1000000000) {
        tsDeadline.tv_sec++;
        tsDeadline.tv_nsec -= 1000000000;
    }
}

bool PlatBudgetLeft(void)
{
    struct timespec tsNow;

    clock_gettime(CLOCK_MONOTONIC, &tsNow);
    return tsNow.tv_sec < tsDeadline.tv_sec ||
           (tsNow.tv_sec == tsDeadline.tv_sec && tsNow.tv_nsec < tsDeadline.tv_nsec);
}

bool PlatWaitABit(long *pmsStep)
{
    struct timespec tsNow;
    long long msLeft;

    clock_gettime(CLOCK_MONOTONIC, &tsNow);
    msLeft = (long long)(tsDeadline.tv_sec - tsNow.tv_sec) * 1000 +
             (tsDeadline.tv_nsec - tsNow.tv_nsec) / 1000000;
    if (msLeft <= 0)
        return false;
    long ms = *pmsStep < msLeft ? *pmsStep : (long)msLeft;
    struct timespec ts = {0, ms * 1000000};
    nanosleep(&ts, NULL);
    cWaits++;
    // Adds the time asked for, even if a signal ends the sleep early.
    msWaited += (ULONG)ms;
    *pmsStep = *pmsStep < 16 ? *pmsStep * 2 : *pmsStep;
    return true;
}

void PlatQueryWaits(PULONG pcWaits, PULONG pmsWaited)
{
    *pcWaits = cWaits;
    *pmsWaited = msWaited;
}
