// Several svcexit processes at once on one drive tree: CONFIG.SYS is at every moment the old file
// or the edited one, whole, and nothing is left beside it.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

using namespace fixture;

namespace {

TEST(Concurrency, ProcessesOnOneDriveLeaveOneValidFile)
{
    // `file` is what both drives start with, `edited` the one result allowed; in the second row
    // the two differ only in ENABLE becoming DISABLE, so the tail has to survive byte for byte.
    const struct {
        const char *name;
        std::string file;
        std::string edited;
    } cases[] = {
        {"large, no QORNLS", BigConfig(400000), Edited(BigConfig(400000))},
        {"QORNLS set, tail after the marker",
         "REM x\r\nSET QORNLS=ENABLE\r\n" + BigConfig(100000) + "TAIL",
         "REM x\r\nSET QORNLS=DISABLE\r\n" + BigConfig(100000) + "TAIL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        MakeDir(root / "c:");
        MakeDir(root / "d:");
        std::string cfgC = root / "c:/CONFIG.SYS", cfgD = root / "d:/CONFIG.SYS";
        WriteFile(cfgC, c.file);
        WriteFile(cfgD, c.file);
        // each process edits C three times and D once, in a different order
        const char *lists[] = {
            "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,C:\\SYSLEVEL.OS2,D:\\SYSLEVEL.OS2,c:\\syslevel.os2",
            "D:\\SYSLEVEL.OS2,C:\\SYSLEVEL.OS2(1),C:\\SYSLEVEL.OS2,C:\\SYSLEVEL.OS2",
        };
        // Shared between the watcher and this thread, hence atomic; the watcher only counts, and
        // the verdict comes after it is joined.
        std::atomic<bool> done{false};
        std::atomic<int> mixed{0}, seen{0};
        std::thread watcher([&] {
            while (!done) {
                for (const std::string &cfg : {cfgC, cfgD}) {
                    std::string now = ReadFile(cfg);
                    // Either whole state passes, since a read may fall before or after the edit; a
                    // partly written or empty file matches neither and is counted.
                    if (now != c.file && now != c.edited)
                        mixed++;
                    seen++;
                }
            }
        });
        std::vector<std::thread> runners;
        // Sized before any thread starts, so each writes its own element without a lock.
        std::vector<RunResult> results(8);
        for (size_t i = 0; i < results.size(); i++)
            runners.emplace_back([&, i] {
                // Even i take the first list and odd i the second, four processes each: 24 entries
                // for C: and 8 for D: in all.
                results[i] =
                    RunSvcexit({{"OS2_DRIVES", root.Path()}, {"MRVSYSLEVELS", lists[i % 2]}});
            });
        for (auto &t : runners)
            t.join();
        // Set only once every runner has ended, so the watcher reads throughout the runs; joining
        // it before this would never return.
        done = true;
        watcher.join();
        for (const RunResult &r : results) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(mixed, 0) << "of " << seen << " reads";
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print both large texts.
        EXPECT_TRUE(ReadFile(cfgC) == c.edited);
        EXPECT_TRUE(ReadFile(cfgD) == c.edited);
        EXPECT_EQ(ListDir(root / "c:"), std::vector<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(ListDir(root / "d:"), std::vector<std::string>{"CONFIG.SYS"});
    }
}

} // namespace
