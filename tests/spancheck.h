// The spans an edit reports (csys.h, "What an edit changed"), gathered and held to the texts
// before and after it: in the text's order and apart, and replaying them on a copy of the old
// text makes the new one, as undoing them on a copy of the new text makes the old.
#ifndef TESTS_SPANCHECK_H
#define TESTS_SPANCHECK_H

#include <string>
#include <vector>

#include "csys.h"

namespace spancheck {

struct Log {
    std::vector<CSYSSPAN> spans;
    static VOID Add(PVOID pv, const CSYSSPAN *pSpan)
    {
        static_cast<Log *>(pv)->spans.push_back(*pSpan);
    }
};

// Empty when the spans take old to now exactly; else what is wrong.
inline std::string Disagreement(const std::string &old, const std::string &now,
                                const std::vector<CSYSSPAN> &spans)
{
    std::string copy = old;
    size_t offPast = 0; // the first offset the next span may take
    for (size_t i = 0; i < spans.size(); i++) {
        const CSYSSPAN &s = spans[i];
        if (s.cbRemoved == 0 && s.cbInserted == 0)
            return "span " + std::to_string(i) + " is empty";
        if (i > 0 && s.offSpan < offPast)
            return "span " + std::to_string(i) + " is not past the one before it";
        if (s.offSpan + s.cbRemoved > copy.size() || s.offSpan + s.cbInserted > now.size())
            return "span " + std::to_string(i) + " lies beyond the text";
        copy.replace(s.offSpan, s.cbRemoved, now, s.offSpan, s.cbInserted);
        offPast = s.offSpan + s.cbInserted + 1;
    }
    if (copy != now)
        return "the replayed text differs from the new one";
    // undone from the last: each span's old bytes lie at its offset less the growth before it
    long growth = 0;
    std::vector<long> before;
    for (const CSYSSPAN &s : spans)
        before.push_back(growth), growth += (long)s.cbInserted - (long)s.cbRemoved;
    copy = now;
    for (size_t i = spans.size(); i-- > 0;) {
        const CSYSSPAN &s = spans[i];
        copy.replace(s.offSpan, s.cbInserted, old, (size_t)((long)s.offSpan - before[i]),
                     s.cbRemoved);
    }
    if (copy != old)
        return "the undone text differs from the old one";
    return "";
}

} // namespace spancheck

#endif
