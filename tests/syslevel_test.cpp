// Selection of drives from the syslevel list.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "syslevelref.h"

namespace {

using syslevelref::ReferenceDrives;

// Checks which drive letters the scan picks from a list, and in what order. A table fixes the
// expected letters for chosen lists, and a second test compares the scan with the plain reference
// on random lists. Both go through this wrapper, which collects the selected bytes into one
// string, so repeats and order count.
std::string Drives(const std::string &list)
{
    return syslevelref::ScanDrives(list);
}

TEST(SyslevelScan, SelectsEntriesNamingSyslevelOs2)
{
    // With "C:\" before it and "\SYSLEVEL.OS2" behind, the entry comes to 3 + 990 + 13 = 1006
    // bytes.
    const std::string longDir(990, 'x');
    // Entries may overlap. In "A:SYSLEVEL.OS2(B:SYSLEVEL.OS2" the entry of A runs to the end and
    // is cut at the paren, which leaves its name whole; the entry of B starts behind the paren and
    // is not cut, hence "AB".
    const struct {
        const char *name;
        std::string list, drives;
    } cases[] = {
        {"mixed list",
         "C:\\OS2\\INSTALL\\SYSLEVEL.OS2(1),D:\\FOO\\SYSLEVEL.FOO,"
         "e:\\os2\\install\\syslevel.os2",
         "CE"},
        {"name inside the remark", "C:\\A(SYSLEVEL.OS2)", ""},
        {"no comma between entries", "C:\\X\\SYSLEVEL.OS2 D:\\Y\\SYSLEVEL.OS2", "CD"},
        {"empty", "", ""},
        {"no colon", "SYSLEVEL.OS2", ""},
        {"colon first has no drive", ":\\SYSLEVEL.OS2", ""},
        {"colon first, then an entry", ":\\SYSLEVEL.OS2,D:\\SYSLEVEL.OS2", "D"},
        {"same drive twice", "C:\\SYSLEVEL.OS2,c:\\SYSLEVEL.OS2", "CC"},
        {"cut at the last paren", "C:\\X(SYSLEVEL.OS2(", "C"},
        {"two remarks", "C:\\SYSLEVEL.OS2(a)(b)", "C"},
        {"name anywhere", "C:\\SYSLEVEL.OS2X", "C"},
        {"name cut by a comma", "C:\\SYSLEVEL.O,S2", ""},
        {"too short", "C:\\SYSLEVEL.OS", ""},
        {"second colon starts an entry", "C:D:\\SYSLEVEL.OS2", "CD"},
        {"paren of an earlier entry", "C:\\(R) D:\\SYSLEVEL.OS2", "D"},
        {"paren cuts only its own entries", "A:SYSLEVEL.OS2(B:SYSLEVEL.OS2", "AB"},
        {"remark then another drive", "C:SYSLEVEL.OS2(x)D:\\Q", "C"},
        {"later remark hides the name", "C:\\SYSLEVEL.OS2(x) D:\\Y(SYSLEVEL.OS2)", "C"},
        {"entry of 1,000 bytes", "C:\\" + longDir + "\\SYSLEVEL.OS2", "C"},
        {"drive byte above 0x7F kept", "\xe4:\\SYSLEVEL.OS2", "\xe4"},
        {"comma as drive byte", "C:\\A,:\\SYSLEVEL.OS2", ","},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Drives(c.list), c.drives);
        // The reference is held to the same table, since the random test below relies on its
        // answers.
        EXPECT_EQ(ReferenceDrives(c.list), c.drives);
    }
}

TEST(SyslevelScan, AgreesWithPlainRuleOnRandomLists)
{
    // A fixed seed yields the same lists on every run, so a failure can be repeated.
    std::mt19937 rng(20261222);
    // Split names such as "SYSLEVEL." and "OS2" let a match arise, or just fail, where pieces
    // join.
    const char *pieces[] = {
        "C",         "d",   ":", ",", "(",   ")", "\\", "SYSLEVEL.OS2", "syslevel.os2",
        "SYSLEVEL.", "OS2", " ", "x", "\xe4"};
    for (int i = 0; i < 20000; i++) {
        std::string list;
        // From 0 to 15 pieces, so the empty list occurs as well.
        int n = (int)(rng() % 16);
        for (int j = 0; j < n; j++)
            list += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        ASSERT_EQ(Drives(list), ReferenceDrives(list)) << fixture::Show(list);
    }
}

} // namespace
