// The short directory entry of a file on a FAT volume (image/fatentry.h): FAT12, FAT16 and
// FAT32 volumes made in files by mkfs.fat, files and directories put in by mtools (mmd, mcopy,
// mattrib), read back through a callback over the file; broken volumes made by patching them.
// The replacement as an appliance makes it (a new file renamed over the old one) is made with
// mtools, the carried bytes written where the walk found the entry, and mattrib and fsck.fat
// read the result.  Skipped where mtools or dosfstools are missing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatentry.h"
#include "fixture.h"

namespace {

using fixture::Quote;
using fixture::Sh;
using fixture::ShResult;

ULONG Le16(const unsigned char *pb)
{
    return (ULONG)pb[0] | (ULONG)pb[1] << 8;
}

ULONG Le32(const unsigned char *pb)
{
    return Le16(pb) | Le16(pb + 2) << 16;
}

// The volume file the walk reads: whole 512-byte units within the file; counts the reads.
struct Volume {
    int fd = -1;
    ULONGLONG_IMG cb = 0;
    int cReads = 0;
    bool fFail = false;
};

APIRET ReadVolume(PVOID pv, ULONGLONG_IMG off, ULONG cb, PVOID pBuf)
{
    Volume *pvol = (Volume *)pv;
    pvol->cReads++;
    EXPECT_EQ(off % 512, 0u);
    EXPECT_EQ(cb % 512, 0u);
    EXPECT_LE(cb, (ULONG)IMAGE_FAT_MAX_READ);
    if (pvol->fFail || off + cb > pvol->cb)
        return ERROR_READ_FAULT;
    return pread(pvol->fd, pBuf, cb, (off_t)off) == (ssize_t)cb ? NO_ERROR : ERROR_READ_FAULT;
}

// Where the test finds things on a volume, from its boot sector, apart from the code under test.
struct Layout {
    ULONG cbCluster;
    ULONGLONG_IMG offFat, offRoot, offData;
    int bits;
};

class FatEntry : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override
    {
        for (const char *tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib", "mdel", "mren"})
            if (Sh(std::string("command -v ") + tool + " || test -x /usr/sbin/" + tool +
                   " || test -x /sbin/" + tool)
                    .status != 0)
                CSYS_SKIP_NEEDS("needs " << tool << " (dosfstools, mtools)");
        m_img = m_dir / "vol.img";
    }

    void TearDown() override
    {
        if (m_vol.fd >= 0)
            close(m_vol.fd);
    }

    // A volume of the parameter's FAT type, clusters of one sector (so directories span
    // several), size kib.
    void Make(int kib)
    {
        unlink(m_img.c_str());
        ShResult r = Sh("mkfs.fat -C -F " + std::to_string(GetParam()) + " -s 1 -n OS2 " +
                        Quote(m_img) + " " + std::to_string(kib));
        ASSERT_EQ(r.status, 0) << r.out;
    }

    void Put(const std::string &bytes, const std::string &guest, const std::string &touch = "")
    {
        fixture::WriteFile(m_dir / "put", bytes);
        if (!touch.empty()) {
            ASSERT_EQ(Sh("touch -d " + Quote(touch) + " " + Quote(m_dir / "put")).status, 0);
        }
        ShResult r = Sh("mcopy -m -o -i " + Quote(m_img) + " " + Quote(m_dir / "put") + " " +
                        Quote("::" + guest));
        ASSERT_EQ(r.status, 0) << r.out;
    }

    void Mtools(const std::string &cmd)
    {
        ShResult r = Sh(cmd + " -i " + Quote(m_img) + " 2>&1");
        ASSERT_EQ(r.status, 0) << cmd << ": " << r.out;
    }

    // mattrib's letters for a file, blanks left out: "ASH" and the like.
    std::string Attrib(const std::string &guest)
    {
        ShResult r = Sh("mattrib -i " + Quote(m_img) + " " + Quote("::" + guest));
        size_t i = r.out.find("::");
        if (i == std::string::npos)
            return "(" + r.out + ")";
        std::string s;
        for (char ch : r.out.substr(0, i))
            if (ch != ' ')
                s += ch;
        return s;
    }

    Volume &Open()
    {
        if (m_vol.fd < 0) {
            m_vol.fd = open(m_img.c_str(), O_RDWR);
            EXPECT_GE(m_vol.fd, 0);
            m_vol.cb = (ULONGLONG_IMG)lseek(m_vol.fd, 0, SEEK_END);
        }
        m_vol.cReads = 0;
        return m_vol;
    }

    APIRET Find(const std::string &path, IMAGEFATENTRY *pfe)
    {
        Volume &vol = Open();
        return ImageFatFindEntry(ReadVolume, &vol, vol.cb, path.c_str(), pfe, m_szWhy,
                                 sizeof m_szWhy);
    }

    Layout Look()
    {
        unsigned char ab[512];
        EXPECT_EQ(pread(Open().fd, ab, sizeof ab, 0), 512);
        Layout l;
        ULONG cbSector = Le16(ab + 11), cRes = Le16(ab + 14), cFats = ab[16], cRoot = Le16(ab + 17);
        ULONG cSecFat = Le16(ab + 22) != 0 ? Le16(ab + 22) : Le32(ab + 36);
        l.cbCluster = cbSector * ab[13];
        l.offFat = (ULONGLONG_IMG)cRes * cbSector;
        l.offData = l.offFat + (ULONGLONG_IMG)cFats * cSecFat * cbSector +
                    (cRoot * 32 + cbSector - 1) / cbSector * cbSector;
        l.bits = GetParam();
        l.offRoot = l.bits == 32 ? l.offData + (Le32(ab + 44) - 2ull) * l.cbCluster
                                 : l.offFat + (ULONGLONG_IMG)cFats * cSecFat * cbSector;
        return l;
    }

    std::string Bytes(ULONGLONG_IMG off, size_t cb)
    {
        std::string s(cb, '\0');
        EXPECT_EQ(pread(Open().fd, &s[0], cb, (off_t)off), (ssize_t)cb);
        return s;
    }

    void Patch(ULONGLONG_IMG off, const std::string &bytes)
    {
        ASSERT_EQ(pwrite(Open().fd, bytes.data(), bytes.size(), (off_t)off), (ssize_t)bytes.size());
    }

    // The FAT's entry of cluster c set to ul (the first FAT only).
    void SetFat(ULONG c, ULONG ul)
    {
        Layout l = Look();
        if (l.bits == 32) {
            std::string s(4, '\0');
            for (int i = 0; i < 4; i++)
                s[i] = (char)(ul >> (8 * i));
            Patch(l.offFat + c * 4ull, s);
        } else if (l.bits == 16) {
            Patch(l.offFat + c * 2ull, std::string{(char)ul, (char)(ul >> 8)});
        } else {
            ULONGLONG_IMG off = l.offFat + c + c / 2;
            std::string s = Bytes(off, 2);
            ULONG w = Le16((const unsigned char *)s.data());
            w = c & 1 ? (w & 0x000F) | (ul << 4) : (w & 0xF000) | (ul & 0xFFF);
            Patch(off, std::string{(char)w, (char)(w >> 8)});
        }
    }

    // The FAT's entry of cluster c (the first FAT).
    ULONG GetFat(ULONG c)
    {
        Layout l = Look();
        if (l.bits == 32)
            return Le32((const unsigned char *)Bytes(l.offFat + c * 4ull, 4).data()) & 0x0FFFFFFF;
        if (l.bits == 16)
            return Le16((const unsigned char *)Bytes(l.offFat + c * 2ull, 2).data());
        ULONG w = Le16((const unsigned char *)Bytes(l.offFat + c + c / 2, 2).data());
        return c & 1 ? w >> 4 : w & 0xFFF;
    }

    // The clusters of a chain from c, as the FAT links them (up to 64).
    std::vector<ULONG> ChainOf(ULONG c)
    {
        std::vector<ULONG> a;
        ULONG ulEnd = GetParam() == 12 ? 0xFF8 : GetParam() == 16 ? 0xFFF8 : 0x0FFFFFF8;
        while (c >= 2 && c < ulEnd && a.size() < 64) {
            a.push_back(c);
            c = GetFat(c);
        }
        return a;
    }

    APIRET Check(const std::string &path)
    {
        Volume &vol = Open();
        return ImageFatCheckPath(ReadVolume, &vol, vol.cb, path.c_str(), m_szWhy, sizeof m_szWhy);
    }

    // The file's first bytes as found at the first cluster its entry records.
    std::string AtFirstCluster(const IMAGEFATENTRY &fe, size_t cb)
    {
        Layout l = Look();
        return Bytes(l.offData + (ULONGLONG_IMG)(ImageFatFirstCluster(&fe) - 2) * l.cbCluster, cb);
    }

    fixture::TempDir m_dir;
    std::string m_img;
    Volume m_vol;
    char m_szWhy[256] = "";
};

const std::string kConfig = "REM boot\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\n\x1a";

int KiB(int bits)
{
    return bits == 12 ? 2000 : bits == 16 ? 16384 : 40960;
}

// CONFIG.SYS in the root, hidden and system (mattrib): the entry found is the file's own, at
// the offset given, with its attributes, size and first cluster; the name in any case.
TEST_P(FatEntry, FindsTheRootEntryWithItsAttributes)
{
    Make(KiB(GetParam()));
    Put("REM other\r\n", "AUTOEXEC.BAT");
    Put(kConfig, "CONFIG.SYS", "2001-02-03 04:05:06");
    Mtools("mattrib +h +s ::CONFIG.SYS");
    for (const char *path : {"/CONFIG.SYS", "/config.sys", "/Config.Sys"}) {
        SCOPED_TRACE(path);
        IMAGEFATENTRY fe;
        ASSERT_EQ(Find(path, &fe), (APIRET)NO_ERROR) << m_szWhy;
        EXPECT_EQ(fe.ulFatBits, (ULONG)GetParam());
        EXPECT_EQ(std::string((const char *)fe.abEntry, 11), "CONFIG  SYS");
        EXPECT_EQ(Bytes(fe.offEntry, 32), std::string((const char *)fe.abEntry, 32));
        EXPECT_EQ(fe.abEntry[11], IMAGE_FAT_ARCHIVE | IMAGE_FAT_HIDDEN | IMAGE_FAT_SYSTEM);
        EXPECT_EQ(ImageFatFileSize(&fe), kConfig.size());
        EXPECT_EQ(AtFirstCluster(fe, kConfig.size()), kConfig);
        EXPECT_LE(m_vol.cReads, 8) << "a root lookup reads a few units";
    }
}

// Deeper paths: directories made by mmd, one spanning several clusters (many files in it before
// the one looked for), a directory and a file with long names (found by them, any case, and by
// their 8.3 names), and the mistakes: no such file, no such directory, a file on the way, a
// directory at the end.
TEST_P(FatEntry, FindsThroughDirectoriesAndLongNames)
{
    Make(KiB(GetParam()));
    Mtools("mmd ::OS2 ::OS2/BOOT '::Long Directory Name'");
    for (int i = 0; i < 40; i++)
        Put("x", "OS2/BOOT/FILE" + std::to_string(i) + ".DAT");
    Put(kConfig, "OS2/BOOT/CONFIG.SYS");
    Put("long\r\n", "Long Directory Name/A long file name.txt");
    Mtools("mattrib +r ::OS2/BOOT/CONFIG.SYS");

    IMAGEFATENTRY fe;
    ASSERT_EQ(Find("/os2/Boot/CONFIG.SYS", &fe), (APIRET)NO_ERROR) << m_szWhy;
    EXPECT_EQ(AtFirstCluster(fe, kConfig.size()), kConfig);
    EXPECT_EQ(fe.abEntry[11] & IMAGE_FAT_READONLY, IMAGE_FAT_READONLY);
    EXPECT_GE((fe.offEntry - Look().offData) / Look().cbCluster, 2u)
        << "the entry lies in a later cluster of its directory";
    for (const char *path :
         {"/long directory name/A LONG FILE NAME.TXT", "/LONGDI~1/ALONGF~1.TXT"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(Find(path, &fe), (APIRET)NO_ERROR) << m_szWhy;
        EXPECT_EQ(AtFirstCluster(fe, 6), "long\r\n");
    }

    struct {
        const char *path;
        APIRET rc;
    } aCase[] = {
        {"/OS2/BOOT/NOSUCH.SYS", ERROR_FILE_NOT_FOUND},
        {"/OS2/NOSUCH/CONFIG.SYS", ERROR_PATH_NOT_FOUND},
        {"/OS2/BOOT/CONFIG.SYS/X", ERROR_PATH_NOT_FOUND},
        {"/OS2/BOOT", ERROR_FILE_NOT_FOUND},
        {"/OS2//CONFIG.SYS", ERROR_INVALID_DATA},
        {"OS2/BOOT/CONFIG.SYS", ERROR_INVALID_DATA},
        {"/CONFIG.SY", ERROR_FILE_NOT_FOUND},
        {"/OS", ERROR_FILE_NOT_FOUND},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Find(c.path, &fe), c.rc) << m_szWhy;
        EXPECT_NE(m_szWhy[0], '\0');
    }
}

// Volumes that are not FAT, or broken: not FAT (zeros, an HPFS-like parameter block without
// FATs), a boot sector giving more sectors than there are, clusters past 64 KiB, a directory
// whose chain loops (bounded: it ends, with the reason), a directory entry pointing outside the
// volume, a FAT entry leading out of it, a read that fails.
TEST_P(FatEntry, BrokenOrForeignVolumesAreRefused)
{
    struct Case {
        const char *name;
        APIRET rc;
    };
    const Case aCase[] = {
        {"zeros", ERROR_NOT_SUPPORTED},           {"no-fats", ERROR_NOT_SUPPORTED},
        {"too-many-sectors", ERROR_INVALID_DATA}, {"huge-clusters", ERROR_INVALID_DATA},
        {"chain-loops", ERROR_INVALID_DATA},      {"entry-outside", ERROR_INVALID_DATA},
        {"fat-outside", ERROR_INVALID_DATA},      {"read-fails", ERROR_READ_FAULT},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        if (m_vol.fd >= 0)
            close(m_vol.fd);
        m_vol = Volume();
        Make(KiB(GetParam()));
        Mtools("mmd ::OS2");
        for (int i = 0; i < 20; i++) // OS2 spans two clusters and more
            Put("x", "OS2/F" + std::to_string(i));
        Put(kConfig, "OS2/CONFIG.SYS");
        IMAGEFATENTRY feDir;
        ASSERT_EQ(Find("/OS2", &feDir), ERROR_FILE_NOT_FOUND); // a directory at the end
        ASSERT_EQ(Find("/OS2/CONFIG.SYS", &feDir), (APIRET)NO_ERROR) << m_szWhy;
        IMAGEFATENTRY feOs2 = feDir;
        {
            // the OS2 directory's own entry, in the root: found as the one whose name is OS2
            Layout l = Look();
            for (ULONGLONG_IMG off = l.offRoot;; off += 32) {
                std::string s = Bytes(off, 32);
                if (s.compare(0, 11, "OS2        ") == 0 && (s[11] & IMAGE_FAT_DIRECTORY) != 0) {
                    feOs2.offEntry = off;
                    memcpy(feOs2.abEntry, s.data(), 32);
                    break;
                }
                ASSERT_LT(off, l.offRoot + 16 * 1024);
            }
        }
        ULONG cOs2 = ImageFatFirstCluster(&feOs2);
        if (name == "zeros")
            Patch(0, std::string(512, '\0'));
        else if (name == "no-fats")
            Patch(16, std::string(1, '\0'));
        else if (name == "too-many-sectors")
            Patch(19, std::string("\0\0", 2)), Patch(32, std::string("\xff\xff\xff\x00", 4));
        else if (name == "huge-clusters")
            Patch(11, std::string("\0\x10\x80", 3)); // 4096-byte sectors, 128 a cluster
        else if (name == "chain-loops")
            SetFat(cOs2, cOs2); // OS2's first cluster leads to itself
        else if (name == "entry-outside")
            Patch(feOs2.offEntry + 26, std::string("\xf0\xff", 2));
        else if (name == "fat-outside")
            SetFat(cOs2, GetParam() == 12 ? 0xFF0 : GetParam() == 16 ? 0xFFF0 : 0x0FFFFFF0);
        else if (name == "read-fails")
            Open().fFail = true;
        IMAGEFATENTRY fe;
        EXPECT_EQ(Find("/OS2/NOSUCH.SYS", &fe), c.rc) << m_szWhy;
        EXPECT_NE(m_szWhy[0], '\0');
        EXPECT_LT(m_vol.cReads, IMAGE_FAT_MAX_DIR_ENTRIES / 16 + 64) << "bounded";
    }
}

// The replacement as the appliance makes it: a new file (mcopy) beside the old one, the old one
// removed and the new one renamed to its name (mdel, mren); the walk finds the new entry by the
// old one's path, takes it for the replacement, and the carried bytes written at its offset
// give it the old hidden and system bits and creation time (the 10 ms byte too, patched in
// first), archive set; mattrib reads them, fsck.fat calls the volume clean, the content is
// the new file's.
TEST_P(FatEntry, CarriedBytesWrittenBackReadAsTheOldFile)
{
    Make(KiB(GetParam()));
    Mtools("mmd ::OS2");
    for (const char *dir : {"", "OS2/"}) {
        SCOPED_TRACE(dir);
        std::string path = std::string("/") + dir + "CONFIG.SYS";
        Put(kConfig, std::string(dir) + "CONFIG.SYS", "2001-02-03 04:05:06");
        Mtools("mattrib +h +s -a ::" + std::string(dir) + "CONFIG.SYS");
        IMAGEFATENTRY feOld, feNew, feAfter;
        ASSERT_EQ(Find(path, &feOld), (APIRET)NO_ERROR) << m_szWhy;
        Patch(feOld.offEntry + 13,
              std::string("\x7b\x21\x5a\x43\x2a", 5)); // 12:17:02.23 2001-02-03
        ASSERT_EQ(Find(path, &feOld), (APIRET)NO_ERROR) << m_szWhy;

        const std::string kNew = kConfig + "SET QORNLS=DISABLE\r\n";
        Put(kNew, std::string(dir) + "CS000001.TMP");
        Mtools("mdel ::" + std::string(dir) + "CONFIG.SYS");
        Mtools("mren ::" + std::string(dir) + "CS000001.TMP ::" + std::string(dir) + "CONFIG.SYS");
        ASSERT_EQ(Find(path, &feNew), (APIRET)NO_ERROR) << m_szWhy;
        EXPECT_TRUE(ImageFatIsReplacement(&feOld, &feNew, (ULONG)kNew.size()));
        EXPECT_FALSE(ImageFatIsReplacement(&feOld, &feNew, (ULONG)kNew.size() + 1));
        EXPECT_FALSE(ImageFatIsReplacement(&feOld, &feOld, (ULONG)kNew.size()));
        EXPECT_EQ(Attrib(std::string(dir) + "CONFIG.SYS"), "A") << "the new file as made";

        UCHAR ab[IMAGE_FAT_CB_CARRIED];
        ImageFatCarry(&feOld, &feNew, ab);
        Patch(feNew.offEntry + IMAGE_FAT_OFF_CARRIED, std::string((const char *)ab, sizeof ab));
        ASSERT_EQ(Find(path, &feAfter), (APIRET)NO_ERROR) << m_szWhy;
        EXPECT_EQ(Attrib(std::string(dir) + "CONFIG.SYS"), "ASH");
        EXPECT_EQ(std::string((const char *)feAfter.abEntry + 13, 5),
                  std::string((const char *)feOld.abEntry + 13, 5));
        EXPECT_EQ(std::string((const char *)feAfter.abEntry + 22, 10),
                  std::string((const char *)feNew.abEntry + 22, 10))
            << "time, date, cluster and size stay the new file's";
        EXPECT_EQ(AtFirstCluster(feAfter, kNew.size()), kNew);
        ShResult r = Sh("fsck.fat -n " + Quote(m_img));
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

// The check before a replacement, on a volume as OS/2 leaves one (CONFIG.SYS of three
// clusters in the root and in OS2/BOOT, a directory of several clusters, other files of
// several clusters beside them): sound, each damage made by patching the FAT or an entry,
// refused as ERROR_INVALID_DATA with a reason naming it; fsck.fat -n finds each damage too,
// so none is one this calls damage and FAT's own checker does not.
TEST_P(FatEntry, DamagedChainsAndTheDirtyBitAreFound)
{
    Make(KiB(GetParam()));
    Mtools("mmd ::OS2 ::OS2/BOOT");
    const std::string kBig = kConfig + std::string(1100, 'x') + "\r\n"; // three clusters
    Put(std::string(700, 'o'), "OTHER.TXT");                            // two
    Put("REM\r\n", "AUTOEXEC.BAT");
    Put(kBig, "CONFIG.SYS");
    Put(kBig, "OS2/BOOT/CONFIG.SYS");
    for (int i = 0; i < 20; i++) // BOOT spans two clusters and more
        Put("x", "OS2/BOOT/F" + std::to_string(i));
    Put(std::string(700, 'p'), "OS2/BOOT/OTHER.TXT");
    ASSERT_EQ(Check("/CONFIG.SYS"), (APIRET)NO_ERROR) << m_szWhy;
    ASSERT_EQ(Check("/OS2/BOOT/CONFIG.SYS"), (APIRET)NO_ERROR) << m_szWhy;
    ASSERT_EQ(Sh("cp " + Quote(m_img) + " " + Quote(m_dir / "sound.img")).status, 0);

    const ULONG ulEoc = GetParam() == 12 ? 0xFFF : GetParam() == 16 ? 0xFFFF : 0x0FFFFFFF;
    const ULONG ulBad = GetParam() == 12 ? 0xFF7 : GetParam() == 16 ? 0xFFF7 : 0x0FFFFFF7;
    const ULONG ulOut = GetParam() == 12 ? 0xFF0 : GetParam() == 16 ? 0xFFF0 : 0x0FFFFFF0;
    struct Case {
        const char *name;
        const char *path; // the file checked
        const char *why;  // in the reason
    } aCase[] = {
        {"dirty-bit", "/CONFIG.SYS", "dirty bit is set"},
        {"runs-into-other", "/CONFIG.SYS", "of its chain is also OTHER.TXT's"},
        {"runs-on-past-its-size", "/CONFIG.SYS", "its chain has more clusters than its 1144"},
        {"takes-others-cluster", "/CONFIG.SYS", "is also OTHER.TXT's"},
        {"other-runs-into-it", "/OS2/BOOT/CONFIG.SYS", "is also OTHER.TXT's"},
        {"loops", "/CONFIG.SYS", "loops back to cluster"},
        {"past-the-volume", "/CONFIG.SYS", "out of the volume"},
        {"marked-free", "/OS2/BOOT/CONFIG.SYS", "marked free in the FAT"},
        {"marked-bad", "/CONFIG.SYS", "marked bad in the FAT"},
        {"ends-early", "/CONFIG.SYS", "its chain ends after 1 of the 3 clusters"},
        {"starts-outside", "/CONFIG.SYS", "starts outside the volume"},
        {"size-past-the-volume", "/CONFIG.SYS", "more than the volume holds"},
        {"directory-loops", "/OS2/BOOT/CONFIG.SYS", "/OS2/BOOT: its chain loops back"},
        {"directory-marked-free", "/OS2/BOOT/CONFIG.SYS", "/OS2/BOOT: cluster"},
        {"directory-shared", "/OS2/BOOT/CONFIG.SYS", "/OS2: cluster"},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        if (m_vol.fd >= 0)
            close(m_vol.fd);
        m_vol = Volume();
        ASSERT_EQ(Sh("cp " + Quote(m_dir / "sound.img") + " " + Quote(m_img)).status, 0);
        IMAGEFATENTRY feCfg, feOther, feBootCfg, feBootOther, feOs2, feBoot;
        ASSERT_EQ(Find("/CONFIG.SYS", &feCfg), (APIRET)NO_ERROR) << m_szWhy;
        ASSERT_EQ(Find("/OTHER.TXT", &feOther), (APIRET)NO_ERROR) << m_szWhy;
        ASSERT_EQ(Find("/OS2/BOOT/CONFIG.SYS", &feBootCfg), (APIRET)NO_ERROR) << m_szWhy;
        ASSERT_EQ(Find("/OS2/BOOT/OTHER.TXT", &feBootOther), (APIRET)NO_ERROR) << m_szWhy;
        // the directories' own entries: "." in each, whose cluster is the directory's
        ASSERT_EQ(Find("/OS2/BOOT/F0", &feBoot), (APIRET)NO_ERROR) << m_szWhy;
        std::vector<ULONG> cfg = ChainOf(ImageFatFirstCluster(&feCfg));
        std::vector<ULONG> other = ChainOf(ImageFatFirstCluster(&feOther));
        std::vector<ULONG> bootCfg = ChainOf(ImageFatFirstCluster(&feBootCfg));
        std::vector<ULONG> bootOther = ChainOf(ImageFatFirstCluster(&feBootOther));
        ASSERT_EQ(cfg.size(), 3u);
        ASSERT_EQ(other.size(), 2u);
        ASSERT_EQ(bootCfg.size(), 3u);
        ASSERT_EQ(bootOther.size(), 2u);
        Layout l = Look();
        ULONG ulBoot = (ULONG)((feBoot.offEntry - l.offData) / l.cbCluster + 2);
        std::vector<ULONG> boot = ChainOf(ulBoot);
        while (!boot.empty() && boot.front() != ulBoot)
            boot.erase(boot.begin());
        ASSERT_GE(boot.size(), 2u) << "BOOT spans two clusters";
        memset(&feOs2, 0, sizeof feOs2);
        std::vector<ULONG> os2;
        {
            // BOOT's ".." gives OS2's first cluster
            std::string dotdot =
                Bytes(l.offData + (ULONGLONG_IMG)(ulBoot - 2) * l.cbCluster + 32, 32);
            ASSERT_EQ(dotdot.compare(0, 2, ".."), 0);
            ULONG ul =
                Le16((const unsigned char *)dotdot.data() + 26) |
                (GetParam() == 32 ? Le16((const unsigned char *)dotdot.data() + 20) << 16 : 0);
            os2 = ChainOf(ul);
            ASSERT_FALSE(os2.empty());
        }

        if (name == "dirty-bit")
            Patch(GetParam() == 32 ? 65 : 37, std::string(1, '\x01'));
        else if (name == "runs-into-other")
            SetFat(cfg[2], other[0]);
        else if (name == "runs-on-past-its-size") // into a cluster of no entry
            SetFat(cfg[2], 1000), SetFat(1000, ulEoc);
        else if (name == "takes-others-cluster")
            SetFat(cfg[1], other[1]); // CONFIG.SYS: cfg[0], other[1]: its three clusters
        else if (name == "other-runs-into-it")
            SetFat(bootOther[0], bootCfg[0]); // its second cluster is CONFIG.SYS's first
        else if (name == "loops")
            SetFat(cfg[2], cfg[0]);
        else if (name == "past-the-volume")
            SetFat(cfg[1], ulOut);
        else if (name == "marked-free")
            SetFat(bootCfg[1], 0);
        else if (name == "marked-bad")
            SetFat(cfg[0], ulBad);
        else if (name == "ends-early")
            SetFat(cfg[0], ulEoc);
        else if (name == "starts-outside")
            Patch(feCfg.offEntry + 26, std::string{(char)ulOut, (char)(ulOut >> 8)}),
                Patch(feCfg.offEntry + 20,
                      GetParam() == 32 ? std::string{(char)(ulOut >> 16), (char)(ulOut >> 24)}
                                       : std::string((const char *)feCfg.abEntry + 20, 2));
        else if (name == "size-past-the-volume")
            Patch(feCfg.offEntry + 28, std::string("\x00\x00\x00\x7f", 4));
        else if (name == "directory-loops")
            SetFat(boot.back(), boot.front());
        else if (name == "directory-marked-free")
            SetFat(boot.front(), 0);
        else if (name == "directory-shared")
            SetFat(other[1], os2[0]),
                Patch(feOther.offEntry + 28, std::string("\x00\x06\x00\x00", 4));
        std::string sBefore = Bytes(0, (size_t)Open().cb);
        EXPECT_EQ(Check(c.path), (APIRET)ERROR_INVALID_DATA) << m_szWhy;
        EXPECT_NE(std::string(m_szWhy).find(c.why), std::string::npos) << m_szWhy;
        EXPECT_LT(m_vol.cReads, 256) << "bounded";
        EXPECT_TRUE(Bytes(0, (size_t)Open().cb) == sBefore) << "the check wrote";
        ShResult r = Sh("fsck.fat -n " + Quote(m_img));
        EXPECT_NE(r.status, 0) << "fsck.fat calls it sound:\n" << r.out;
        // the file is still found where only its chain is damaged: the walk does not judge it
        IMAGEFATENTRY fe;
        if (name != "directory-loops" && name != "directory-marked-free") {
            EXPECT_EQ(Find(c.path, &fe), (APIRET)NO_ERROR) << m_szWhy;
        }
    }
}

// What the check does not take for damage: an empty CONFIG.SYS (no cluster), a volume whose
// clusters this does not read (not supported, as the walk), one that is not FAT, a path it
// does not take, no such file, and a read that fails (its own code).
TEST_P(FatEntry, CheckLeavesWhatItCannotJudgeToTheCaller)
{
    Make(KiB(GetParam()));
    Put("", "CONFIG.SYS");
    Put(kConfig, "OTHER.TXT");
    EXPECT_EQ(Check("/CONFIG.SYS"), (APIRET)NO_ERROR) << m_szWhy;
    EXPECT_EQ(Check("/OTHER.TXT"), (APIRET)NO_ERROR) << m_szWhy;
    EXPECT_EQ(Check("/NOSUCH.SYS"), (APIRET)ERROR_FILE_NOT_FOUND) << m_szWhy;
    EXPECT_EQ(Check("CONFIG.SYS"), (APIRET)ERROR_INVALID_PARAMETER) << m_szWhy;
    EXPECT_EQ(Check("//CONFIG.SYS"), (APIRET)ERROR_INVALID_PARAMETER) << m_szWhy;
    Open().fFail = true;
    EXPECT_EQ(Check("/CONFIG.SYS"), (APIRET)ERROR_READ_FAULT) << m_szWhy;
    m_vol.fFail = false;
    Patch(11, std::string("\0\x10\x80", 3)); // 4096-byte sectors, 128 a cluster
    EXPECT_EQ(Check("/CONFIG.SYS"), (APIRET)ERROR_NOT_SUPPORTED) << m_szWhy;
    EXPECT_NE(m_szWhy[0], '\0');
    Patch(0, std::string(512, '\0'));
    EXPECT_EQ(Check("/CONFIG.SYS"), (APIRET)ERROR_NOT_SUPPORTED) << m_szWhy;
}

// The stash an interrupted commit leaves (fatentry.h): a freed entry of the temporary names'
// form ("\xE5S" + 6 upper-case hex digits + "TMP") that records the live file's first cluster
// and size is found in the fixed root of FAT12 and FAT16, with its bytes; one that is not
// freed, of another form, or of another cluster or size is not, nor anything on FAT32 (where
// no EA handle is kept) or beneath the root.
TEST_P(FatEntry, StashOfAnInterruptedCommitIsFound)
{
    Make(KiB(GetParam()));
    Put(kConfig, "CONFIG.SYS");
    Put("x", "CS0012AB.TMP");
    Mtools("mmd ::OS2");
    Put(kConfig, "OS2/CONFIG.SYS");
    IMAGEFATENTRY fe, feTemp, feSub;
    ASSERT_EQ(Find("/CONFIG.SYS", &fe), (APIRET)NO_ERROR) << m_szWhy;
    ASSERT_EQ(Find("/CS0012AB.TMP", &feTemp), (APIRET)NO_ERROR) << m_szWhy;
    ASSERT_EQ(Find("/OS2/CONFIG.SYS", &feSub), (APIRET)NO_ERROR) << m_szWhy;
    const std::string live((const char *)fe.abEntry, 32);
    std::string stash = "\xE5S0012ABTMP" + live.substr(11);
    stash[11] = (char)(IMAGE_FAT_HIDDEN | IMAGE_FAT_SYSTEM | IMAGE_FAT_ARCHIVE);
    if (GetParam() != 32)
        stash[20] = 7; // an EA handle (on FAT32 the high word of the first cluster)
    const struct {
        const char *name;
        size_t off;
        std::string bytes;
        bool fFound;
    } rows[] = {
        {"the stash", 0, "", true},
        {"not freed", 0, "C", false},
        {"a lower-case digit", 7, "b", false},
        {"another extension", 8, "BAK", false},
        {"another size", 28, std::string("\x01\x02", 2), false},
        {"another first cluster", 26, std::string("\x77\x00", 2), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes = stash;
        bytes.replace(row.off, row.bytes.size(), row.bytes);
        Patch(feTemp.offEntry, bytes);
        IMAGEFATENTRY feStash;
        Volume &vol = Open();
        APIRET rc = ImageFatFindStash(ReadVolume, &vol, vol.cb, &fe, &feStash, m_szWhy,
                                      sizeof m_szWhy);
        bool fWant = row.fFound && GetParam() != 32;
        EXPECT_EQ(rc, fWant ? (APIRET)NO_ERROR : (APIRET)ERROR_FILE_NOT_FOUND) << m_szWhy;
        EXPECT_EQ(ImageFatIsStashOf((const UCHAR *)bytes.data(), &fe) != FALSE, row.fFound);
        if (fWant) {
            EXPECT_EQ(feStash.offEntry, feTemp.offEntry);
            EXPECT_EQ(std::string((const char *)feStash.abEntry, 32), bytes);
        }
        // the same stash for the file beneath the root is not looked for
        rc = ImageFatFindStash(ReadVolume, &vol, vol.cb, &feSub, &feStash, m_szWhy,
                               sizeof m_szWhy);
        EXPECT_EQ(rc, (APIRET)ERROR_FILE_NOT_FOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, FatEntry, ::testing::Values(12, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "Fat" + std::to_string(info.param);
                         });

// The bytes carried, field by field: hidden and system from the old entry, archive set,
// read-only and the other bits, the case byte and the access date from the new one, the
// creation time from the old one, and bytes 20-21 (OS/2's EA handle on FAT12 and FAT16, the
// high cluster word on FAT32) from the old entry on FAT12/16 only.
TEST(FatCarry, EachFieldFromTheEntryThatKeepsIt)
{
    struct Case {
        const char *name;
        ULONG bits;
        UCHAR bOld, bNew, bWant;
    } aCase[] = {
        {"hidden-system", 16, 0x26, 0x20, 0x26},    {"archive-set", 16, 0x06, 0x00, 0x26},
        {"old-archive-only", 32, 0x20, 0x20, 0x20}, {"read-only-as-new", 12, 0x01, 0x20, 0x20},
        {"new-read-only", 32, 0x00, 0x21, 0x21},
    };
    for (const Case &c : aCase) {
        for (ULONG bits : {c.bits, c.bits == 32 ? (ULONG)16 : (ULONG)32}) {
            SCOPED_TRACE(std::string(c.name) + " FAT" + std::to_string(bits));
            IMAGEFATENTRY feOld, feNew;
            feOld.ulFatBits = feNew.ulFatBits = bits;
            for (int i = 0; i < 32; i++) {
                feOld.abEntry[i] = (UCHAR)(0x40 + i);
                feNew.abEntry[i] = (UCHAR)(0x80 + i);
            }
            feOld.abEntry[11] = c.bOld;
            feNew.abEntry[11] = c.bNew;
            UCHAR ab[IMAGE_FAT_CB_CARRIED];
            ImageFatCarry(&feOld, &feNew, ab);
            ASSERT_EQ(IMAGE_FAT_OFF_CARRIED, 11);
            ASSERT_EQ(IMAGE_FAT_CB_CARRIED, 11);
            EXPECT_EQ(ab[0], c.bWant);
            EXPECT_EQ(ab[1], feNew.abEntry[12]);
            for (int i = 13; i < 18; i++)
                EXPECT_EQ(ab[i - 11], feOld.abEntry[i]) << i;
            for (int i = 18; i < 20; i++)
                EXPECT_EQ(ab[i - 11], feNew.abEntry[i]) << i;
            for (int i = 20; i < 22; i++)
                EXPECT_EQ(ab[i - 11], bits == 32 ? feNew.abEntry[i] : feOld.abEntry[i]) << i;
        }
    }
}

// What the entry found after the rename must be: the old 8.3 name, a file, the new size,
// clusters exactly when not empty, not the old first cluster; FAT32's high word counts.
TEST(FatReplacement, TheEntryMustBeTheNewFile)
{
    auto Entry = [](ULONG bits, const char *name, UCHAR bAttr, ULONG ulCluster, ULONG cb) {
        IMAGEFATENTRY fe;
        memset(&fe, 0, sizeof fe);
        fe.ulFatBits = bits;
        memcpy(fe.abEntry, name, 11);
        fe.abEntry[11] = bAttr;
        fe.abEntry[26] = (UCHAR)ulCluster;
        fe.abEntry[27] = (UCHAR)(ulCluster >> 8);
        fe.abEntry[20] = (UCHAR)(ulCluster >> 16);
        fe.abEntry[21] = (UCHAR)(ulCluster >> 24);
        for (int i = 0; i < 4; i++)
            fe.abEntry[28 + i] = (UCHAR)(cb >> (8 * i));
        return fe;
    };
    IMAGEFATENTRY feOld = Entry(32, "CONFIG  SYS", 0x26, 0x10005, 100);
    struct Case {
        const char *name;
        IMAGEFATENTRY feNew;
        ULONG cbNew;
        bool fWant;
    } aCase[] = {
        {"the-new-file", Entry(32, "CONFIG  SYS", 0x20, 0x10009, 120), 120, true},
        {"another-name", Entry(32, "CONFIG  BAK", 0x20, 0x10009, 120), 120, false},
        {"another-size", Entry(32, "CONFIG  SYS", 0x20, 0x10009, 121), 120, false},
        {"the-old-cluster", Entry(32, "CONFIG  SYS", 0x20, 0x10005, 120), 120, false},
        {"high-word-differs", Entry(32, "CONFIG  SYS", 0x20, 0x20005, 120), 120, true},
        {"a-directory", Entry(32, "CONFIG  SYS", 0x10, 0x10009, 120), 120, false},
        {"a-label", Entry(32, "CONFIG  SYS", 0x08, 0x10009, 120), 120, false},
        {"empty-no-cluster", Entry(32, "CONFIG  SYS", 0x20, 0, 0), 0, true},
        {"empty-with-cluster", Entry(32, "CONFIG  SYS", 0x20, 0x10009, 0), 0, false},
        {"no-cluster", Entry(32, "CONFIG  SYS", 0x20, 0, 120), 120, false},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageFatIsReplacement(&feOld, &c.feNew, c.cbNew) != FALSE, c.fWant);
    }
    // FAT16: bytes 20-21 are OS/2's EA handle, not a cluster: the same low word is the old one
    IMAGEFATENTRY feOld16 = Entry(16, "CONFIG  SYS", 0x26, 0x10005, 100);
    IMAGEFATENTRY feNew16 = Entry(16, "CONFIG  SYS", 0x20, 0x20005, 120);
    EXPECT_EQ(ImageFatFirstCluster(&feNew16), 5u);
    EXPECT_FALSE(ImageFatIsReplacement(&feOld16, &feNew16, 120));
}

} // namespace
