// The checks the statement tests share: a reference placement in a buffer, and an engine
// edit's outcome held to the row and to the reference.
#ifndef TESTS_STMTCHECK_H
#define TESTS_STMTCHECK_H

#include <string>

#include <gtest/gtest.h>

#include "csys.h"
#include "fixture.h"
#include "stmtref.h"
#include "textbuf.h"

namespace stmtcheck {

using fixture::Show;

inline PSZ PlaceOf(TextBuf &buf, ref::Place place, size_t pos)
{
    switch (place) {
    case ref::END:
        return CSYS_AT_END;
    case ref::START:
        return CSYS_AT_START;
    case ref::BEFORE_LAST:
        return CSYS_BEFORE_LAST;
    case ref::AFTER_LAST:
        return CSYS_AFTER_LAST;
    default:
        return buf.At(pos);
    }
}

// The engine's outcome beside the reference's and the row's: refused (text kept) or the text.
inline void Expect(const std::string &before, APIRET rc, TextBuf &buf, ULONG cChanged,
                   const ref::Result &r, const char *after, unsigned long changed)
{
    if (after == nullptr) {
        EXPECT_EQ(rc, (APIRET)ERROR_INVALID_PARAMETER);
        EXPECT_EQ(Show(buf.Str()), Show(before));
        EXPECT_EQ(cChanged, 0u);
        EXPECT_FALSE(r.ok);
        return;
    }
    EXPECT_EQ(rc, (APIRET)NO_ERROR);
    EXPECT_EQ(Show(buf.Str()), Show(after));
    EXPECT_EQ(cChanged, changed);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(Show(r.text), Show(after));
    EXPECT_EQ(r.changed, changed);
}

} // namespace stmtcheck

#endif
