// Hostile MRVSYSLEVELS values, up to the 128 KiB Linux allows one environment string: svcexit exits
// 0 silently and edits exactly the drives the selection rule names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

using namespace fixture;

namespace {

// The longest value of MRVSYSLEVELS: "NAME=value" and its NUL fill 128 KiB.
const size_t kMaxValue = 128 * 1024 - sizeof "MRVSYSLEVELS=";

// Only whole copies are added, so the result may be shorter than cb: "C:," in 10 bytes gives 9. s
// must not be empty, or the loop would not end.
std::string Repeat(const std::string &s, size_t cb)
{
    std::string r;
    while (r.size() + s.size() <= cb)
        r += s;
    return r;
}

// piece repeated, then tail, padded with pad to exactly the longest value
std::string Longest(const std::string &piece, const std::string &tail, char pad = ',')
{
    // Room for the tail is set aside first, so it is never cut; pad fills what whole pieces leave
    // over.
    std::string r = Repeat(piece, kMaxValue - tail.size()) + tail;
    return r + std::string(kMaxValue - r.size(), pad);
}

// Builds one entry of exactly cb bytes by filling the middle with P: for 259 that is 3 of head,
// 243 of P and 13 of the default end. cb must not be less than head and end together, as the
// subtraction is unsigned.
std::string Entry(char drive, size_t cb, const std::string &end = "\\SYSLEVEL.OS2")
{
    std::string head = std::string(1, drive) + ":\\";
    return head + std::string(cb - head.size() - end.size(), 'P') + end;
}

TEST(HostileSyslevels, OnlySelectedDrivesAreTouched)
{
    const struct {
        const char *name;
        std::string list;
        // In capitals and alphabetical order, because the loop that collects the edited drives
        // runs from a to z.
        std::string drives; // the drives that must be edited
    } cases[] = {
        {"colons only", Longest(":", ""), ""},
        {"colons, then a name", Longest(":", "SYSLEVEL.OS2", ':'), ""},
        {"colon first", ":\\SYSLEVEL.OS2,F:\\SYSLEVEL.OS2", "F"},
        {"colon comma pairs", Longest(":,", "G:\\SYSLEVEL.OS2,"), "G"},
        {"empty entries of a drive", Longest("C:,", "H:\\OS2\\SYSLEVEL.OS2,"), "H"},
        {"one entry of 128 KiB", Entry('I', kMaxValue), "I"},
        {"remark of 128 KiB", Longest("(", "", '(').replace(0, 15, "J:\\SYSLEVEL.OS2"), "J"},
        {"name inside the last remark", Longest("x", "(SYSLEVEL.OS2)").replace(0, 3, "K:\\"), ""},
        {"entries of 259, 260, 1000 bytes",
         Entry('L', 259) + "," + Entry('M', 260) + "," + Entry('N', 1000), "LMN"},
        {"long entries, name in a remark",
         Entry('O', 1000, "(SYSLEVEL.OS2)") + "," + Entry('Q', 260, "\\SYSLEVEL.OS") + ",", ""},
        {"bytes above 0x7F",
         "\xc3:\\SYSLEVEL.OS2,\xe4:\\SYSLEVEL.OS2,r:\\\xff\xfe\\syslevel.os2,S:\\SYSLEVEL.\xcf"
         "S2",
         "R"},
        {"many entries of one drive", Repeat("T:\\OS2\\SYSLEVEL.OS2,", 2000), "T"},
        {"chained colons", "U:V:W:\\SYSLEVEL.OS2,X:", "UVW"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Linux refuses to start a program with a longer environment string, so svcexit would not
        // run at all.
        ASSERT_LE(c.list.size(), kMaxValue);
        TempDir root;
        const std::string text = "REM\r\n\x1a";
        // All 26 drives exist in each case, so a drive selected by mistake shows up as an edited
        // file.
        for (char d = 'a'; d <= 'z'; d++) {
            MakeDir(root / (std::string(1, d) + ":"));
            WriteFile(root / (std::string(1, d) + ":/CONFIG.SYS"), text);
        }
        RunResult r = RunSvcexit({{"OS2_DRIVES", root.Path()}, {"MRVSYSLEVELS", c.list}});
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        std::string edited;
        for (char d = 'a'; d <= 'z'; d++) {
            std::string dir = root / (std::string(1, d) + ":");
            std::string now = ReadFile(dir + "/CONFIG.SYS");
            if (now != text) {
                EXPECT_EQ(Show(now), Show(Edited(text))) << d;
                edited += (char)(d - 'a' + 'A');
            }
            // Checked for untouched drives too: no temporary file or backup may be left beside
            // CONFIG.SYS.
            EXPECT_EQ(ListDir(dir), std::vector<std::string>{"CONFIG.SYS"});
        }
        EXPECT_EQ(edited, c.drives);
    }
}

} // namespace
