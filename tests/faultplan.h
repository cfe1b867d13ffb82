// Faults for the tests, through the platform's fault hook: the calls counted, one of them
// failed.  For the tests that link the platform layer.
#ifndef TESTS_FAULTPLAN_H
#define TESTS_FAULTPLAN_H

#include <errno.h>

#include <functional>
#include <map>
#include <string>

#include "faults.h"

namespace fixture {

// The platform's calls, counted by name and in all.  The failAt-th call named failCall fails
// with err, or, when failCall is empty, the failAt-th call of any name; onCall sees each call
// before it is counted.
struct FaultPlan {
    std::map<std::string, long> calls;
    long cCalls = 0;
    std::string failCall;
    long failAt = 0;
    int err = EIO;
    bool fired = false;
    std::string firedAt;
    std::function<void(const char *)> onCall;
    // A second fault, always by name: the alsoAt-th call named alsoCall fails with alsoErr
    // (a file system that lacks a call, say, while failAt picks a step to fail); that call is
    // not counted in cCalls.
    std::string alsoCall;
    long alsoAt = 0;
    int alsoErr = 0;
};

inline FaultPlan *g_pFaultPlan;

inline int FaultPlanCall(const char *pszCall)
{
    FaultPlan &plan = *g_pFaultPlan;
    if (plan.onCall)
        plan.onCall(pszCall);
    long n = ++plan.calls[pszCall];
    if (!plan.alsoCall.empty() && plan.alsoCall == pszCall && n == plan.alsoAt)
        return plan.alsoErr; // not counted toward failAt: it is how the system is
    ++plan.cCalls;
    if (plan.failCall.empty() ? plan.cCalls != plan.failAt
                              : plan.failCall != pszCall || n != plan.failAt)
        return 0;
    plan.fired = true;
    plan.firedAt = pszCall;
    return plan.err;
}

// The plan in the hook for the object's life.
class ScopedFault {
  public:
    explicit ScopedFault(FaultPlan *p)
    {
        g_pFaultPlan = p;
        pfnPlatformFault = FaultPlanCall;
    }
    ~ScopedFault()
    {
        pfnPlatformFault = nullptr;
        g_pFaultPlan = nullptr;
    }
    ScopedFault(const ScopedFault &) = delete;
    ScopedFault &operator=(const ScopedFault &) = delete;
};

} // namespace fixture

#endif
