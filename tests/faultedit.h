// One edit of C:\CONFIG.SYS under a fault plan, for the tests of the reader/writer: the edit
// sets QORNLS=DISABLE at the end of the text.
#ifndef TESTS_FAULTEDIT_H
#define TESTS_FAULTEDIT_H

#include "configfile.h"
#include "csys.h"
#include "faultplan.h"

namespace fixture {

// Runs EditConfigFile on C:\CONFIG.SYS with *pce (its pfnEdit set here) while *pPlan is in the
// hook, releases the buffer, and returns its result; *pce keeps what the edit recorded.
inline APIRET EditUnderFault(FaultPlan *pPlan, CONFIGEDIT *pce)
{
    CONFIGFILE cf;
    APIRET rc;

    pce->pfnEdit = [](CONFIGFILE *pcf, PVOID) -> APIRET {
        CsysUpdate(pcf->pszText, CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END);
        return NO_ERROR;
    };
    {
        ScopedFault scoped(pPlan);
        rc = EditConfigFile("C:\\CONFIG.SYS", pce, &cf);
    }
    ReleaseBuffer(&cf);
    return rc;
}

} // namespace fixture

#endif
