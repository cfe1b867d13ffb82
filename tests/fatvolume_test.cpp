// An OS/2 boot volume as Linux reaches it: a FAT16 image made with mkfs.fat and mcopy, mounted
// in user space by fusefat, edited by svcexit through OS2_DRIVES and by csys set, then
// unmounted and checked by fsck.fat -n and mtype.  The file system has no chmod, no O_TMPFILE,
// no hard links and no RENAME_EXCHANGE.  Skipped with the reason where a tool or FUSE is missing.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configfile.h"
#include "csys.h"
#include "fixture.h"

using namespace fixture;

namespace {

// The tool's path, "" when it is not installed.
std::string Tool(const std::string &name)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

RunResult RunTool(const std::string &name, const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env = {})
{
    RunOptions options;
    options.args = args;
    return fixture::Run(Tool(name), env, options);
}

class FatVolume : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *tool : {"mkfs.fat", "mcopy", "mtype", "fsck.fat", "fusefat"})
            if (Tool(tool).empty())
                CSYS_SKIP_NEEDS("needs " << tool << " (dosfstools, mtools, fusefat)");
        m_fusermount = !Tool("fusermount3").empty() ? "fusermount3" : "fusermount";
        if (Tool(m_fusermount).empty())
            CSYS_SKIP_NEEDS("needs fusermount (fuse3 or fuse)");
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            CSYS_SKIP_NEEDS("no FUSE here: /dev/fuse: " << strerror(errno));
        ASSERT_EQ(RunTool("mkfs.fat", {"-C", "-F", "16", Image(), "16384"}).status, 0);
        MakeDir(m_dir / "mnt");
        MakeDir(m_dir / "drives");
        ASSERT_EQ(symlink((m_dir / "mnt").c_str(), (m_dir / "drives/c:").c_str()), 0);
    }
    void TearDown() override
    {
        if (m_fusefat)
            Unmount();
    }
    std::string Image() const
    {
        return m_dir / "boot.img";
    }
    void Put(const std::string &bytes)
    {
        WriteFile(m_dir / "CONFIG.SYS", bytes);
        ASSERT_EQ(RunTool("mcopy", {"-i", Image(), m_dir / "CONFIG.SYS", "::CONFIG.SYS"}).status,
                  0);
    }
    // fusefat in the foreground, in a child of the test: its end is the end of its writes.
    bool Mount(std::string *pWhy)
    {
        const std::string fusefat = Tool("fusefat"), image = Image(), mnt = m_dir / "mnt";
        m_fusefat = std::make_unique<Child>(RunOptions{}, [=] {
            int fd = open("/dev/null", O_RDWR); // its trace of every call, in the foreground
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                return 126;
            execl(fusefat.c_str(), "fusefat", "-f", "-o", "rw+", image.c_str(), mnt.c_str(),
                  (char *)nullptr);
            return 127;
        });
        for (int i = 0; i < 500 && m_fusefat->Running(); i++) { // up to 5 s for the mount
            if (Exists(mnt + "/CONFIG.SYS"))
                return true;
            struct timespec ts = {0, 10000000};
            nanosleep(&ts, nullptr);
        }
        *pWhy = m_fusefat->Running() ? "the mount did not appear" : "fusefat could not mount";
        m_fusefat.reset();
        return false;
    }
    void Unmount()
    {
        RunTool(m_fusermount, {"-u", m_dir / "mnt"});
        EXPECT_EQ(m_fusefat->Reap(), 0);
        m_fusefat.reset();
    }
    TempDir m_dir;
    std::string m_fusermount;
    std::unique_ptr<Child> m_fusefat;
};

TEST_F(FatVolume, BothProgramsEditTheBootVolumeAndItStaysSound)
{
    // bytes after the marker, NULs among them, as an old editor's padding leaves them
    const std::string tail("\0\0\x1a\x1a\0", 5);
    Put("REM OS/2 boot volume\r\nSET QORNLS=ENABLE\r\n\x1a" + tail);
    std::string why;
    if (!Mount(&why))
        CSYS_SKIP_NEEDS("no FUSE FAT mount here: " << why);
    const std::string cfg = m_dir / "mnt/CONFIG.SYS";
    struct stat before;
    ASSERT_EQ(stat(cfg.c_str(), &before), 0);

    RunResult r = RunSvcexit(
        {{"OS2_DRIVES", m_dir / "drives"}, {"MRVSYSLEVELS", "C:\\OS2\\INSTALL\\SYSLEVEL.OS2"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Show(ReadFile(cfg)),
              Show("REM OS/2 boot volume\r\nSET QORNLS=DISABLE\r\n\x1a" + tail));

    RunOptions options;
    options.args = {"set", "C:\\CONFIG.SYS", "DELDIR=C:\\DELETE"};
    r = fixture::Run(CSYS_PATH, {{"OS2_DRIVES", m_dir / "drives"}}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string want =
        "REM OS/2 boot volume\r\nSET QORNLS=DISABLE\r\nSET DELDIR=C:\\DELETE\r\n\x1a" + tail;
    EXPECT_EQ(Show(ReadFile(cfg)), Show(want));
    struct stat after;
    ASSERT_EQ(stat(cfg.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ListDir(m_dir / "mnt"), std::vector<std::string>{"CONFIG.SYS"});

    // a backup, where there are neither hard links nor an exchange: a copy, metadata and all
    {
        ScopedEnv drives("OS2_DRIVES", (m_dir / "drives").c_str());
        CONFIGEDIT ce = {};
        CONFIGFILE cf;
        ce.pszBackupSuffix = ".BAK";
        ce.pfnEdit = [](CONFIGFILE *pcf, PVOID) -> APIRET {
            CsysUpdate(pcf->pszText, CSYS_SET, "DELDIR", "D:\\DELETE", CSYS_AT_END);
            return NO_ERROR;
        };
        EXPECT_EQ(EditConfigFile("C:\\CONFIG.SYS", &ce, &cf), (APIRET)NO_ERROR) << cf.szReason;
        ReleaseBuffer(&cf);
    }
    EXPECT_EQ(Show(ReadFile(cfg + ".BAK")), Show(want));
    struct stat bak;
    ASSERT_EQ(stat((cfg + ".BAK").c_str(), &bak), 0);
    EXPECT_EQ(bak.st_mtim.tv_sec / 2, after.st_mtim.tv_sec / 2); // FAT keeps two seconds
    const std::string wantNow =
        "REM OS/2 boot volume\r\nSET QORNLS=DISABLE\r\nSET DELDIR=D:\\DELETE\r\n\x1a" + tail;
    EXPECT_EQ(Show(ReadFile(cfg)), Show(wantNow));
    EXPECT_EQ(ListDir(m_dir / "mnt"), (std::vector<std::string>{"CONFIG.SYS", "CONFIG.SYS.BAK"}));

    Unmount();
    r = RunTool("fsck.fat", {"-n", Image()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // fusefat leaves the second FAT entry in a form mtools' own check refuses, and fsck.fat
    // accepts: that check is skipped
    r = RunTool("mtype", {"-i", Image(), "::CONFIG.SYS"}, {{"MTOOLS_SKIP_CHECK", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Show(r.out), Show(wantNow));
    r = RunTool("mtype", {"-i", Image(), "::CONFIG.SYS.BAK"}, {{"MTOOLS_SKIP_CHECK", "1"}});
    EXPECT_EQ(Show(r.out), Show(want));
}

} // namespace
