// Both programs on virtual machine disk images, through libguestfs: disks made here with
// os2disk (MBR, EBRs, LVM drive letter tables), FAT16, FAT32 and JFS volumes put in place with
// mkfs.fat --offset or dd, files put in with mtools or guestfish, formats made with qemu-img
// convert.  Every appliance start costs seconds (software emulation where KVM does not work:
// LIBGUESTFS_BACKEND_SETTINGS=force_tcg), so each test groups the checks that share one image.
// Skipped with the reason where libguestfs, a kernel for its appliance or a tool is missing.
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

using namespace fixture;

#ifndef CSYS_PATH
#error "CSYS_PATH: the csys program of the build"
#endif
#ifndef OS2DISK_PATH
#error "OS2DISK_PATH: the os2disk program of the build"
#endif

namespace {

const std::string kConfig = "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\n\x1a";

// The environment of the programs: software emulation, as KVM hangs on some machines.
std::map<std::string, std::string> Env()
{
    std::map<std::string, std::string> env{{"LIBGUESTFS_BACKEND_SETTINGS", "force_tcg"}};
    for (const char *name : {"TMPDIR", "LIBGUESTFS_CACHEDIR", "HOME"})
        if (getenv(name) != nullptr)
            env[name] = getenv(name);
    return env;
}

RunResult Csys(const std::vector<std::string> &args, std::map<std::string, std::string> env = Env())
{
    RunOptions options;
    options.args = args;
    return Run(CSYS_PATH, env, options);
}

// A partition os2disk reports: its number, first byte and size.
struct Part {
    int number;
    unsigned long long off, cb;
};

class Image : public ::testing::Test {
  protected:
    void SetUp() override
    {
        static std::string why = Missing();
        if (!why.empty())
            CSYS_SKIP_NEEDS(why);
    }

    // Why the image tests cannot run here, "" when they can.
    static std::string Missing()
    {
        for (const char *tool : {"mkfs.fat", "mcopy", "mtype", "fsck.fat", "qemu-img", "sfdisk"})
            if (Sh(std::string("command -v ") + tool + " || test -x /usr/sbin/" + tool +
                   " || test -x /sbin/" + tool)
                    .status != 0)
                return std::string("needs ") + tool;
        RunResult r = Csys({"drives", "-a", "/dev/null"});
        if (r.err.find("built without disk image support") != std::string::npos)
            return "built without disk image support";
        if (r.err.find("libguestfs") != std::string::npos &&
            r.err.find("not installed") != std::string::npos)
            return "libguestfs is not installed";
        if (Sh("ls /boot/vmlinuz-* >/dev/null").status != 0)
            return "no kernel for the libguestfs appliance (linux-image-amd64)";
        return "";
    }

    std::string Path(const std::string &name) const
    {
        return m_dir / name;
    }

    // os2disk IMAGE MIB PART...: the partitions holding a file system.
    std::vector<Part> MakeDisk(const std::string &name, int mib,
                               const std::vector<std::string> &parts,
                               const std::string &options = "")
    {
        std::string cmd = std::string(OS2DISK_PATH) + " " + options + " " + Quote(Path(name)) +
                          " " + std::to_string(mib);
        for (const std::string &p : parts)
            cmd += " " + Quote(p);
        ShResult r = Sh(cmd);
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<Part> a;
        std::istringstream in(r.out);
        Part p;
        while (in >> p.number >> p.off >> p.cb)
            a.push_back(p);
        return a;
    }

    // A FAT volume in the partition, with the files given (name, bytes) in its root.
    void MakeFat(const std::string &name, const Part &p, int bits,
                 const std::map<std::string, std::string> &files, const std::string &label = "OS2")
    {
        ShResult r = Sh("mkfs.fat -F " + std::to_string(bits) + " -n " + label + " --offset " +
                        std::to_string(p.off / 512) + " " + Quote(Path(name)) + " " +
                        std::to_string(p.cb / 1024));
        ASSERT_EQ(r.status, 0) << r.out;
        for (const auto &f : files) {
            WriteFile(Path("put"), f.second);
            r = Sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + Quote(Path(name)) + "@@" +
                   std::to_string(p.off) + " " + Quote(Path("put")) + " ::" + Quote(f.first));
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }

    // A file of a FAT volume, read with mtools.
    std::string FatFile(const std::string &name, const Part &p, const std::string &file)
    {
        ShResult r = Sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Quote(Path(name)) + "@@" +
                        std::to_string(p.off) + " ::" + Quote(file) + " " + Quote(Path("got")) +
                        " >/dev/null && cat " + Quote(Path("got")));
        return r.status == 0 ? r.out : "(missing: " + r.out + ")";
    }

    // The partition extracted with dd and checked by its checker, which must call it clean;
    // fDirtyBit: FAT's dirty bit may be set (and nothing else be wrong).
    void ExpectClean(const std::string &name, const Part &p, const std::string &checker,
                     bool fDirtyBit = false)
    {
        ShResult r = Sh("dd if=" + Quote(Path(name)) + " of=" + Quote(Path("part")) +
                        " bs=512 skip=" + std::to_string(p.off / 512) +
                        " count=" + std::to_string(p.cb / 512) + " status=none && " + checker +
                        " -n " + Quote(Path("part")));
        if (fDirtyBit && r.status != 0) {
            std::istringstream in(r.out);
            std::string line, rest;
            while (std::getline(in, line))
                if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 &&
                    line.find("Dirty bit is set") == std::string::npos &&
                    line.find("removing dirty bit") == std::string::npos &&
                    line != "Leaving filesystem unchanged." &&
                    line.find(" files, ") == std::string::npos)
                    rest += line + "\n";
            EXPECT_EQ(rest, "") << checker << " found more than the dirty bit:\n" << r.out;
            return;
        }
        EXPECT_EQ(r.status, 0) << checker << ": " << r.out;
    }

    // guestfish on the image, in the appliance run with TCG: "run : " and the commands given;
    // fReadOnly: the image is added read-only.
    ShResult Guestfish(const std::string &name, const std::string &commands, bool fReadOnly = false)
    {
        return Sh(std::string("LIBGUESTFS_BACKEND_SETTINGS=force_tcg guestfish ") +
                  (fReadOnly ? "--ro " : "") + "--format=raw -a " + Quote(Path(name)) +
                  " run : " + commands);
    }

    // The live short directory entries with the 8.3 name name11 ("CONFIG  SYS") in the
    // partition, found by scanning its bytes: each 32-byte slot of that name that is not a long
    // name's part; by offset from the start of the image.
    std::map<unsigned long long, std::string> RawEntries(const std::string &name, const Part &p,
                                                         const std::string &name11)
    {
        std::map<unsigned long long, std::string> m;
        std::ifstream in(Path(name), std::ios::binary);
        std::string bytes(p.cb, '\0');
        in.seekg((std::streamoff)p.off);
        in.read(&bytes[0], (std::streamsize)bytes.size());
        for (size_t off = 0; off + 32 <= bytes.size(); off += 32)
            if (bytes.compare(off, 11, name11) == 0 && bytes[off + 11] != 0x0F)
                m[p.off + off] = bytes.substr(off, 32);
        return m;
    }

    void PatchImage(const std::string &name, unsigned long long off, const std::string &bytes)
    {
        std::fstream f(Path(name), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp((std::streamoff)off);
        f.write(bytes.data(), (std::streamsize)bytes.size());
        ASSERT_TRUE(f.good());
    }

    // The entry of cluster c set to ul in each FAT of the FAT16 volume in the partition.
    void SetFat16(const std::string &name, const Part &p, unsigned c, unsigned ul)
    {
        std::ifstream in(Path(name), std::ios::binary);
        unsigned char ab[32];
        in.seekg((std::streamoff)p.off);
        in.read((char *)ab, sizeof ab);
        ASSERT_TRUE(in.good());
        unsigned cbSector = ab[11] | ab[12] << 8, cReserved = ab[14] | ab[15] << 8;
        unsigned cSecFat = ab[22] | ab[23] << 8;
        for (unsigned i = 0; i < ab[16]; i++)
            PatchImage(name,
                       p.off + (cReserved + i * cSecFat) * (unsigned long long)cbSector + 2 * c,
                       std::string{(char)ul, (char)(ul >> 8)});
    }

    // The first cluster the live short entry name11 of the partition gives (RawEntries).
    unsigned FirstCluster(const std::string &name, const Part &p, const std::string &name11)
    {
        std::map<unsigned long long, std::string> m = RawEntries(name, p, name11);
        EXPECT_EQ(m.size(), 1u) << name11;
        if (m.empty())
            return 0;
        const std::string &e = m.begin()->second;
        return (unsigned char)e[26] | (unsigned char)e[27] << 8;
    }

    // mattrib's letters for a file of a FAT volume, blanks left out: "ASH" and the like.
    std::string FatAttrib(const std::string &name, const Part &p, const std::string &file)
    {
        ShResult r = Sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + Quote(Path(name)) + "@@" +
                        std::to_string(p.off) + " ::" + Quote(file));
        size_t i = r.out.find("::");
        std::string s;
        for (char ch : r.out.substr(0, i == std::string::npos ? 0 : i))
            if (ch != ' ')
                s += ch;
        return i == std::string::npos ? "(" + r.out + ")" : s;
    }

    bool SameBytes(const std::string &a, const std::string &b)
    {
        return Sh("cmp -s " + Quote(Path(a)) + " " + Quote(Path(b))).status == 0;
    }

    TempDir m_dir;
};

// A file is read whole in one call where it fits in one of the appliance's messages, and
// through a download where it is empty or does not fit: at each size, the edit inside the
// image (the read, and the read again before the rename) gives the bytes the same edit gives
// to the file on the host.
TEST_F(Image, FilesOfEachSizeAreReadWhole)
{
    std::string filler;
    while (filler.size() < (1u << 20) + 64)
        filler += "REM " + std::string(58, 'x') + "\r\n";
    const std::string set = "SET A=1\r\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"EMPTY.SYS", ""},
        {"FITS.SYS", set + filler.substr(0, (1u << 20) - 1 - set.size())},
        {"OVER.SYS", set + filler.substr(0, (1u << 20) + 1 - set.size())},
    };
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {files.begin(), files.end()});
    for (const auto &f : files) {
        SCOPED_TRACE(f.first + ", " + std::to_string(f.second.size()) + " bytes");
        WriteFile(Path("host.sys"), f.second);
        RunResult r = Csys({"set", Path("host.sys"), "A=2"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = Csys({"set", "-a", Path("disk.img"), "C:\\" + f.first, "A=2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FatFile("disk.img", a[0], f.first), ReadFile(Path("host.sys")));
    }
    ExpectClean("disk.img", a[0], "fsck.fat");
}

// One raw disk, FAT16 C:: get opens the image read-only (its bytes, its times unchanged), set
// writes the edit with a backup and -v names each phase; the volume stays clean and mtools
// reads the new file.
TEST_F(Image, RawFat16GetThenSetWithBackup)
{
    std::vector<Part> a = MakeDisk("disk.img", 64, {"pa,06,40"});
    ASSERT_EQ(a.size(), 1u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    ASSERT_EQ(Sh("cp -p " + Quote(Path("disk.img")) + " " + Quote(Path("copy.img"))).status, 0);
    struct stat stBefore, stAfter;
    ASSERT_EQ(stat(Path("disk.img").c_str(), &stBefore), 0);

    RunResult r = Csys({"get", "-a", Path("disk.img"), "C:\\config.sys", "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    ASSERT_EQ(stat(Path("disk.img").c_str(), &stAfter), 0);
    EXPECT_TRUE(SameBytes("disk.img", "copy.img")) << "get changed the image";
    EXPECT_EQ(stAfter.st_mtime, stBefore.st_mtime);

    r = Csys({"set", "-v", "--backup", "-a", Path("disk.img"), "C:\\CONFIG.SYS", "QORNLS=DISABLE"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *phase : {"appliance started", "read", "written", "shut down"})
        EXPECT_NE(r.err.find(phase), std::string::npos) << phase << " missing in:\n" << r.err;
    EXPECT_EQ(r.err.find("\r"), std::string::npos) << "a progress line went into a pipe";
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS.bak"), kConfig);
    ExpectClean("disk.img", a[0], "fsck.fat");
    // no temporary file is left beside it
    ShResult dir = Sh("MTOOLS_SKIP_CHECK=1 mdir -b -i " + Quote(Path("disk.img")) + "@@" +
                      std::to_string(a[0].off) + " ::");
    EXPECT_EQ(dir.out.find(".TMP"), std::string::npos) << dir.out;
}

// An installer's run on a disk image: apply makes a script's edits in one appliance run and
// records them; undo, on the image too, gives the file back byte for byte.
TEST_F(Image, ApplyThenUndoGivesTheFileBack)
{
    std::vector<Part> a = MakeDisk("disk.img", 64, {"pa,06,40"});
    ASSERT_EQ(a.size(), 1u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    WriteFile(Path("install.csys"), "set XYZ_HOME=C:\\XYZ\n"
                                    "line-add BASEDEV=XYZ.ADD /A:0\n"
                                    "rem BASEDEV=IBM1S506.ADD\n");
    RunResult r = Csys({"apply", "-a", Path("disk.img"), "--undo-file=" + Path("undo.log"),
                        "C:\\CONFIG.SYS", Path("install.csys")});
    EXPECT_EQ(r.status, 0) << r.err;
    WriteFile(Path("HOST.SYS"), kConfig); // the same script on a host file: the same bytes
    ASSERT_EQ(Csys({"apply", Path("HOST.SYS"), Path("install.csys")}).status, 0);
    const std::string edited = ReadFile(Path("HOST.SYS"));
    EXPECT_NE(edited, kConfig);
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"), edited);

    r = Csys({"undo", "-a", Path("disk.img"), "C:\\CONFIG.SYS", Path("undo.log")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"), kConfig);
    ExpectClean("disk.img", a[0], "fsck.fat");
}

// On a terminal, stderr shows a one-line progress indicator while the appliance starts
// (script(1) gives csys a terminal), and the line is cleared once it has started.
TEST_F(Image, ProgressOnATerminal)
{
    if (Sh("command -v script").status != 0)
        CSYS_SKIP_NEEDS("needs script (bsdutils)");
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    ShResult r = Sh("LIBGUESTFS_BACKEND_SETTINGS=force_tcg script -qec " +
                    Quote(std::string(CSYS_PATH) + " get -a " + Quote(Path("disk.img")) +
                          " 'C:\\CONFIG.SYS' A") +
                    " /dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\rcsys: starting the disk image appliance: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\r\033[K"), std::string::npos) << "the line is not cleared";
    EXPECT_NE(r.out.find("1\r\n"), std::string::npos) << r.out;
}

// The letters: with LVM records the letter is the one recorded (D: on a logical, none on a
// hidden primary), and drives reports each partition with its file system, volume and whether
// its root holds CONFIG.SYS; an edit reaches the logical D:, a FAT32 volume.
TEST_F(Image, DlatLettersDrivesAndALogicalFat32)
{
    std::vector<Part> a = MakeDisk(
        "disk.img", 128, {"pa,06,40,E,BOOT", "p,17,20,-,HIDDEN", "l,0c,50,D,DATA"}, "--dlat");
    ASSERT_EQ(a.size(), 3u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    MakeFat("disk.img", a[2], 32, {{"config.sys", "SET B=2\r\n\x1a"}});

    RunResult r = Csys({"drives", "--json", "-a", Path("disk.img")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"letter\":\"E:\",\"disk\":1,\"partition\":1,"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"letter\":\"\",\"disk\":1,\"partition\":2,"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"letter\":\"D:\",\"disk\":1,\"partition\":5,"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"fs\":\"vfat\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"letter_from\":\"dlat\",\"volume\":\"DATA\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"config_sys\":true"), std::string::npos) << r.out;

    r = Csys({"set", "-a", Path("disk.img"), "D:\\CONFIG.SYS", "B=3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FatFile("disk.img", a[2], "config.sys"), "SET B=3\r\n\x1a");
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"), kConfig);
    ExpectClean("disk.img", a[2], "fsck.fat");
}

// A letter two disks' LVM records both give (C: here) is marked in drives' table ("C:!") and
// JSON ("letter_twice"), with a warning naming both partitions; the other letters are not; the
// listing itself succeeds.
TEST_F(Image, DrivesMarksALetterClaimedTwice)
{
    std::vector<Part> a =
        MakeDisk("one.img", 32, {"pa,06,10,C", "p,06,10,D"}, "--dlat --serial=1111");
    std::vector<Part> b = MakeDisk("two.img", 32, {"pa,06,10,C"}, "--dlat --serial=2222");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    const std::string kWarning = "csys: warning: 2 partitions have the letter C: (disk 1 partition "
                                 "1, disk 2 partition 1): a path on C: is refused\n";
    RunResult r = Csys({"drives", "-a", Path("one.img"), "-a", Path("two.img")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *row : {"C:!    1    1 ", "D:     1    2 ", "C:!    2    1 "})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << " missing in:\n" << r.out;
    EXPECT_EQ(r.err, kWarning);
    r = Csys({"drives", "--json", "-a", Path("one.img"), "-a", Path("two.img")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kWarning);
    size_t cTwice = 0;
    for (size_t i = 0; (i = r.out.find("\"letter_twice\":true", i)) != std::string::npos; i++)
        cTwice++;
    EXPECT_EQ(cTwice, 2u) << r.out;
    EXPECT_NE(r.out.find("\"letter\":\"C:\",\"disk\":2,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"letter_twice\":false}"), std::string::npos) << "D: " << r.out;
}

// Without LVM records, two disks: C: the first primary of disk 1, D: the first of disk 2,
// then disk 1's logicals (E:), disk 2's logicals (F:), then the remaining primaries (G:).
TEST_F(Image, ClassicOrderOverTwoDisks)
{
    std::vector<Part> a = MakeDisk("one.img", 96, {"pa,06,30", "p,06,20", "l,06,20"});
    std::vector<Part> b = MakeDisk("two.img", 64, {"p,06,30", "l,06,20"});
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    RunResult r = Csys({"drives", "-a", Path("one.img"), "-a", Path("two.img")});
    ASSERT_EQ(r.status, 0) << r.err;
    // LETTER DISK PART ...
    for (const char *row :
         {"C:     1    1 ", "D:     2    1 ", "E:     1    5 ", "F:     2    5 ", "G:     1    2 "})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << " missing in:\n" << r.out;
}

// The formats qemu reads, each told from its header by our own check (qemu never probes):
// the same edit on qcow2, VDI, VMDK and VHD copies of one raw disk, read back after a
// conversion to raw.
class ImageFormat : public Image, public ::testing::WithParamInterface<const char *> {};

TEST_P(ImageFormat, EditReadsBackAfterConversion)
{
    std::string fmt = GetParam();
    std::vector<Part> a = MakeDisk("disk.img", 48, {"pa,06,30"});
    ASSERT_EQ(a.size(), 1u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    ASSERT_EQ(Sh("qemu-img convert -f raw -O " + fmt + " " + Quote(Path("disk.img")) + " " +
                 Quote(Path("disk." + fmt)))
                  .status,
              0);
    RunResult r =
        Csys({"rem", "-a", Path("disk." + fmt), "C:\\CONFIG.SYS", "BASEDEV=IBM1S506.ADD"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(
        Sh("qemu-img convert -O raw " + Quote(Path("disk." + fmt)) + " " + Quote(Path("back.img")))
            .status,
        0);
    EXPECT_EQ(FatFile("back.img", a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nREM BASEDEV=IBM1S506.ADD\r\n\x1a");
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFormat, ::testing::Values("qcow2", "vdi", "vmdk", "vpc"));

// Images that would make qemu open another host file are refused before any appliance starts,
// the image and the other file unchanged: a qcow2 with a backing file, a VMDK descriptor
// naming an extent, a qcow2 named as raw's opposite (--format that does not match).
TEST_F(Image, ImagesNamingOtherFilesAreRefused)
{
    std::vector<Part> a = MakeDisk("base.img", 16, {"pa,06,10"});
    ASSERT_EQ(Sh("qemu-img create -q -f qcow2 -F raw -b " + Quote(Path("base.img")) + " " +
                 Quote(Path("over.qcow2")))
                  .status,
              0);
    ASSERT_EQ(Sh("cp " + Quote(Path("over.qcow2")) + " " + Quote(Path("over.copy"))).status, 0);
    WriteFile(Path("desc.vmdk"), "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n"
                                 "RW 32768 FLAT \"" +
                                     Path("base.img") + "\" 0\n");
    time_t t0 = time(nullptr);
    RunResult r = Csys({"set", "-a", Path("over.qcow2"), "C:\\CONFIG.SYS", "A=2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("backing file"), std::string::npos) << r.err;
    r = Csys({"get", "--format=qcow2", "-a", Path("over.qcow2"), "C:\\CONFIG.SYS", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("backing file"), std::string::npos) << r.err;
    r = Csys({"get", "-a", Path("desc.vmdk"), "C:\\CONFIG.SYS", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("may name other files"), std::string::npos) << r.err;
    r = Csys({"get", "--format=vdi", "-a", Path("base.img"), "C:\\CONFIG.SYS", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not of the format vdi"), std::string::npos) << r.err;
    r = Csys({"get", "--format=ntfs", "-a", Path("base.img"), "C:\\CONFIG.SYS", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(time(nullptr) - t0, 5) << "an appliance was started for a refused image";
    EXPECT_TRUE(SameBytes("over.qcow2", "over.copy"));
}

// Bad images, damaged FAT volumes among them (refused before any write, whatever the vfat
// driver would make of them): a clear error, exit 2, and the image file's bytes unchanged.
struct BadCase {
    const char *name;
    const char *expected; // in the message
};

void PrintTo(const BadCase &c, std::ostream *pos)
{
    *pos << c.name;
}

class BadImage : public Image, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadImage, IsRefusedAndLeftAsItWas)
{
    std::string name = GetParam().name;
    std::vector<std::string> args = {"set", "-a", Path("disk.img")};
    if (name == "truncated") {
        MakeDisk("disk.img", 64, {"pa,06,40"}, "--truncate=20");
    } else if (name == "past-end") {
        MakeDisk("disk.img", 32, {"pa,06,20", "p,06,30"}, "--allow-past-end");
    } else if (name == "no-file-system") {
        MakeDisk("disk.img", 32, {"pa,06,20"});
    } else if (name == "no-config-sys") {
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
        MakeFat("disk.img", a[0], 16, {{"AUTOEXEC.BAT", "REM\r\n"}});
    } else if (name == "directory") {
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
        MakeFat("disk.img", a[0], 16, {});
        ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mmd -i " + Quote(Path("disk.img")) + "@@" +
                     std::to_string(a[0].off) + " ::CONFIG.SYS")
                      .status,
                  0);
    } else if (name == "letter-twice") {
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20,C"}, "--dlat --serial=1111");
        std::vector<Part> b = MakeDisk("two.img", 32, {"pa,06,20,C"}, "--dlat --serial=2222");
        MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
        args.push_back("-a");
        args.push_back(Path("two.img"));
    } else if (name == "read-only") { // FAT's read-only bit, which vfat shows as the mode
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
        MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
        ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + Quote(Path("disk.img")) + "@@" +
                     std::to_string(a[0].off) + " +r ::CONFIG.SYS")
                      .status,
                  0);
    } else if (name == "runs-into-another-file" || name == "chain-loops" ||
               name == "dirty-bit") { // FAT16, as mkfs.fat and mcopy make it, then damaged
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
        MakeFat("disk.img", a[0], 16,
                {{"CONFIG.SYS", kConfig}, {"OTHER.TXT", std::string(5000, 'o')}});
        unsigned cCfg = FirstCluster("disk.img", a[0], "CONFIG  SYS");
        if (name == "runs-into-another-file")
            SetFat16("disk.img", a[0], cCfg, FirstCluster("disk.img", a[0], "OTHER   TXT"));
        else if (name == "chain-loops")
            SetFat16("disk.img", a[0], cCfg, cCfg);
        else
            PatchImage("disk.img", a[0].off + 37, std::string(1, '\x01'));
    } else if (name == "qcow2-cluster-size") { // qemu: "Unsupported cluster size: 2^40"
        std::vector<Part> a = MakeDisk("raw.img", 32, {"pa,06,20"});
        MakeFat("raw.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
        ASSERT_EQ(Sh("qemu-img convert -f raw -O qcow2 " + Quote(Path("raw.img")) + " " +
                     Quote(Path("disk.img")))
                      .status,
                  0);
        PatchImage("disk.img", 20, std::string("\0\0\0\x28", 4));
    } else if (name == "no-such-letter") {
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
        MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    } else if (name == "qcow2-cluster-size") { // 2^40-byte clusters: qemu refuses the header
        std::vector<Part> a = MakeDisk("raw.img", 32, {"pa,06,20"});
        MakeFat("raw.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
        ASSERT_EQ(Sh("qemu-img convert -q -f raw -O qcow2 " + Quote(Path("raw.img")) + " " +
                     Quote(Path("disk.img")))
                      .status,
                  0);
        PatchImage("disk.img", 23, "\x28");
    } else if (name == "file-marked-directory") {
        // a file's entry with the directory bit: the kernel frees such a "directory"'s
        // clusters when it forgets it, read-only mount or not, unless its writes fail
        std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
        MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
        std::map<unsigned long long, std::string> m = RawEntries("disk.img", a[0], "CONFIG  SYS");
        ASSERT_EQ(m.size(), 1u);
        PatchImage("disk.img", m.begin()->first + 11,
                   std::string(1, (char)(m.begin()->second[11] | 0x10)));
    }
    ASSERT_EQ(Sh("cp " + Quote(Path("disk.img")) + " " + Quote(Path("copy.img"))).status, 0);
    args.push_back(name == "no-such-letter" ? "D:\\CONFIG.SYS" : "C:\\CONFIG.SYS");
    args.push_back("QORNLS=DISABLE");
    RunResult r = Csys(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().expected), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line of error:\n" << r.err;
    // libguestfs's error cut to its first line: no line ends shown escaped, no advice on debugging
    EXPECT_EQ(r.err.find("\\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LIBGUESTFS_DEBUG"), std::string::npos) << r.err;
    EXPECT_TRUE(SameBytes("disk.img", "copy.img")) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadImage,
    ::testing::Values(BadCase{"truncated", "past the end"}, BadCase{"past-end", "past the end"},
                      BadCase{"no-file-system", "does not mount"},
                      BadCase{"no-config-sys", "No such file"},
                      BadCase{"directory", "Is a directory"},
                      BadCase{"letter-twice", "two partitions have the letter C:"},
                      BadCase{"no-such-letter", "no partition has the letter D:"},
                      BadCase{"read-only", "read-only: no write permission bit is set"},
                      BadCase{"runs-into-another-file",
                              "of its chain is also OTHER.TXT's; run CHKDSK on it under OS/2"},
                      BadCase{"chain-loops", "/CONFIG.SYS: its chain loops back to cluster"},
                      BadCase{"qcow2-cluster-size",
                              "the qcow2 header is damaged: a cluster size of 2^40 (qcow2 takes "
                              "2^9 to 2^21)"},
                      BadCase{"dirty-bit", "its dirty bit is set: it was not cleanly unmounted; "
                                           "run CHKDSK on it under OS/2"},
                      BadCase{"file-marked-directory", "No such file"}),
    [](const ::testing::TestParamInfo<BadCase> &info) {
        std::string s = info.param.name;
        for (char &ch : s)
            ch = ch == '-' ? '_' : ch;
        return s;
    });

// An image another program holds open for writing (a plain writer here) is never opened for
// writing: in use, exit 2, at once; reading it is still allowed.
TEST_F(Image, ImageInUseIsNotOpenedForWriting)
{
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    ASSERT_EQ(Sh("cp " + Quote(Path("disk.img")) + " " + Quote(Path("copy.img"))).status, 0);
    Child writer({}, [this] {
        FILE *pf = fopen(Path("disk.img").c_str(), "r+");
        sleep(60);
        return pf != nullptr ? 0 : 1;
    });
    usleep(300 * 1000);
    time_t t0 = time(nullptr);
    RunResult r = Csys({"set", "-a", Path("disk.img"), "C:\\CONFIG.SYS", "A=2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_LT(time(nullptr) - t0, 5);
    EXPECT_TRUE(SameBytes("disk.img", "copy.img"));
}

// The appliance dies mid-run (qemu killed while csys waits on it): while it starts, and at
// its first write to the image (the mount, or the new file): exit 2, the old CONFIG.SYS and a
// volume fsck.fat calls clean.
class ApplianceKilled : public Image, public ::testing::WithParamInterface<bool> {};

TEST_P(ApplianceKilled, LeavesTheOldFile)
{
    bool fAtWrite = GetParam();
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    std::string img = Path("disk.img");
    ASSERT_EQ(Sh("cp " + Quote(img) + " " + Quote(Path("copy.img"))).status, 0);
    // A run whose write and shutdown end before the killer sees the image's first write (a
    // busy machine) is not the case tested: the image is put back and the run made again.
    bool fKilled = false;
    for (int iTry = 0; iTry < 3 && !fKilled; iTry++) {
        if (iTry > 0) {
            ASSERT_EQ(Sh("cp " + Quote(Path("copy.img")) + " " + Quote(img)).status, 0);
        }
        struct stat st0;
        ASSERT_EQ(stat(img.c_str(), &st0), 0);
        const std::string stop = Path("stop");
        unlink(stop.c_str());
        // kills the qemu that has this image open: a second after it is seen, or once the
        // image file's modification time moves.  The qemu is looked for (pgrep, a fork and a
        // walk of /proc, slow on a busy machine) only until it is found; the image is then
        // looked at each millisecond, so the kill comes at the first write and not writes
        // later.  Until the run has ended, however long a busy machine makes it.
        Child killer({}, [img, fAtWrite, st0, stop] {
            pid_t pid = 0;
            while (!Exists(stop)) {
                if (pid <= 0 || kill(pid, 0) != 0) {
                    ShResult r = Sh("pgrep -f -- " + Quote("^[^ ]*qemu-system[^ ]* .*file=" + img));
                    pid = r.status == 0 ? (pid_t)atol(r.out.c_str()) : 0;
                }
                struct stat st;
                bool fWritten =
                    stat(img.c_str(), &st) == 0 && (st.st_mtim.tv_sec != st0.st_mtim.tv_sec ||
                                                    st.st_mtim.tv_nsec != st0.st_mtim.tv_nsec);
                if (pid > 0 && (!fAtWrite || fWritten)) {
                    if (!fAtWrite)
                        sleep(1);
                    return kill(pid, SIGKILL) == 0 ? 0 : 1;
                }
                usleep(pid > 0 && fAtWrite ? 1000 : 100 * 1000);
            }
            return 1;
        });
        RunResult r = Csys({"set", "-a", img, "C:\\CONFIG.SYS", "A=2"});
        WriteFile(stop, "");
        fKilled = killer.Reap() == 0;
        if (!fKilled && r.status == 0 && fAtWrite)
            continue; // done before the kill: try again
        ASSERT_TRUE(fKilled) << "the appliance was not killed; csys: " << r.status << " " << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"), kConfig);
        // killed while mounted read-write, the volume keeps FAT's dirty bit, and nothing else
        ExpectClean("disk.img", a[0], "fsck.fat", fAtWrite);
    }
    EXPECT_TRUE(fKilled) << "each of 3 runs ended before its appliance could be killed";
}

INSTANTIATE_TEST_SUITE_P(When, ApplianceKilled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "AtFirstWrite" : "WhileStarting");
                         });

// svcexit: drive entries c: and d: naming one image (a link to it, and the file itself), and
// e: a directory: each drive edited, one appliance serving both image drives; f: an image
// without that letter is left alone with the reason in the log; nothing on stdout, exit 0.
TEST_F(Image, SvcexitEditsImageDrivesInOneRun)
{
    std::vector<Part> a = MakeDisk("disk.img", 96, {"pa,06,40", "l,0b,40"});
    ASSERT_EQ(a.size(), 2u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    MakeFat("disk.img", a[1], 32, {{"CONFIG.SYS", "SET QORNLS=ENABLE\r\n\x1a"}});
    MakeDir(Path("drives"));
    MakeDir(Path("drives/e:"));
    WriteFile(Path("drives/e:/CONFIG.SYS"), "SET X=1\r\n\x1a");
    ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/c:").c_str()), 0);
    ASSERT_EQ(link(Path("disk.img").c_str(), Path("drives/D:").c_str()), 0);
    ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/f:").c_str()), 0);
    std::map<std::string, std::string> env = Env();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,D:\\OS2\\INSTALL\\SYSLEVEL.OS2,"
                          "E:\\OS2\\INSTALL\\SYSLEVEL.OS2,F:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    RunResult r = RunSvcexit(env);
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(FatFile("disk.img", a[1], "CONFIG.SYS"), "SET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(ReadFile(Path("drives/e:/CONFIG.SYS")), "SET X=1\r\nSET QORNLS=DISABLE\r\n\x1a");
    if (r.err.find("svcexit: ") != std::string::npos) { // the log went to stderr: no syslog here
        EXPECT_NE(r.err.find("F: "), std::string::npos) << r.err;
    }
    ExpectClean("disk.img", a[0], "fsck.fat");
    ExpectClean("disk.img", a[1], "fsck.fat");
}

// svcexit on a damaged FAT volume (CONFIG.SYS's chain runs into OTHER.TXT's): the drive is
// left alone, the image byte for byte as it was, the log line says why and to run CHKDSK; the
// other drive (a directory) is edited; exit 0.
TEST_F(Image, SvcexitLeavesADamagedFatVolumeAlone)
{
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}, {"OTHER.TXT", std::string(5000, 'o')}});
    SetFat16("disk.img", a[0], FirstCluster("disk.img", a[0], "CONFIG  SYS"),
             FirstCluster("disk.img", a[0], "OTHER   TXT"));
    ASSERT_EQ(Sh("cp " + Quote(Path("disk.img")) + " " + Quote(Path("copy.img"))).status, 0);
    MakeDir(Path("drives"));
    MakeDir(Path("drives/d:"));
    WriteFile(Path("drives/d:/CONFIG.SYS"), "SET X=1\r\n\x1a");
    ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/c:").c_str()), 0);
    std::map<std::string, std::string> env = Env();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,D:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    RunResult r = RunSvcexit(env);
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    EXPECT_TRUE(SameBytes("disk.img", "copy.img")) << "the damaged image changed";
    EXPECT_EQ(ReadFile(Path("drives/d:/CONFIG.SYS")), "SET X=1\r\nSET QORNLS=DISABLE\r\n\x1a");
    if (r.err.find("svcexit: ") != std::string::npos) { // the log went to stderr: no syslog here
        EXPECT_NE(r.err.find("left as it was: the FAT volume is damaged: /CONFIG.SYS: cluster "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" of its chain is also OTHER.TXT's; run CHKDSK on it under OS/2"),
                  std::string::npos)
            << r.err;
    }
}

// Drive entries c:, d: and e: lead to one image (its C: edited, D: without CONFIG.SYS, no E:):
// one appliance serves them, and the log line of each drive left alone names that drive's
// own entry, never the entry that first led to the image.
TEST_F(Image, SvcexitLogNamesEachDrivesOwnEntry)
{
    std::vector<Part> a = MakeDisk("disk.img", 64, {"pa,06,25", "l,06,25"});
    ASSERT_EQ(a.size(), 2u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    MakeFat("disk.img", a[1], 16, {{"AUTOEXEC.BAT", "REM\r\n"}});
    MakeDir(Path("drives"));
    for (const char *entry : {"drives/c:", "drives/d:", "drives/e:"})
        ASSERT_EQ(symlink(Path("disk.img").c_str(), Path(entry).c_str()), 0);
    std::map<std::string, std::string> env = Env();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,D:\\OS2\\INSTALL\\SYSLEVEL.OS2,"
                          "E:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    RunResult r = RunSvcexit(env);
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    if (r.err.empty())
        return; // the log went to the system log
    std::istringstream lines(r.err);
    int cLines = 0;
    for (std::string line; std::getline(lines, line); cLines++) {
        SCOPED_TRACE(line);
        char chDrive = line.size() > 9 ? line[9] : '?'; // "svcexit: D: ..."
        EXPECT_TRUE(chDrive == 'D' || chDrive == 'E');
        EXPECT_NE(line.find(Path(std::string("drives/") + (char)(chDrive - 'A' + 'a') + ":")),
                  std::string::npos);
        EXPECT_EQ(line.find(Path("drives/c:")), std::string::npos);
    }
    EXPECT_EQ(cLines, 2) << r.err;
}

// An image served in the program itself (its user's own) has the same deadline: its qemu,
// stopped (SIGSTOP) once it runs, is ended when the machine's time is up, for csys
// (--image-timeout, exit 2) and svcexit (SVCEXIT_IMAGE_TIMEOUT, the drive logged, its next
// drive edited), the image as it was and no qemu left.
class ImageStopped : public Image, public ::testing::WithParamInterface<bool> {};

TEST_P(ImageStopped, EndsAtTheDeadline)
{
    bool fSvcexit = GetParam();
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    ASSERT_EQ(Sh("cp " + Quote(Path("disk.img")) + " " + Quote(Path("copy.img"))).status, 0);
    const std::string pattern = Quote("^[^ ]*qemu-system[^ ]* .*file=" + Path("disk.img"));
    Child stopper({}, [pattern] {
        for (int i = 0; i < 600; i++) {
            ShResult r = Sh("pgrep -f -- " + pattern);
            if (r.status == 0)
                return kill((pid_t)atol(r.out.c_str()), SIGSTOP) == 0 ? 0 : 1;
            usleep(100 * 1000);
        }
        return 1;
    });
    std::map<std::string, std::string> env = Env();
    RunResult r;
    time_t t0 = time(nullptr);
    if (fSvcexit) {
        MakeDir(Path("drives"));
        ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/c:").c_str()), 0);
        MakeDir(Path("drives/d:"));
        WriteFile(Path("drives/d:/CONFIG.SYS"), "SET X=1\r\n\x1a");
        env["OS2_DRIVES"] = Path("drives");
        env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,D:\\OS2\\INSTALL\\SYSLEVEL.OS2";
        env["SVCEXIT_IMAGE_TIMEOUT"] = "15";
        r = RunSvcexit(env);
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        EXPECT_EQ(ReadFile(Path("drives/d:/CONFIG.SYS")), "SET X=1\r\nSET QORNLS=DISABLE\r\n\x1a");
    } else {
        r = Csys({"set", "--image-timeout=15", "-a", Path("disk.img"), "C:\\CONFIG.SYS", "A=2"},
                 env);
        EXPECT_EQ(r.status, 2) << r.err;
    }
    time_t tRun = time(nullptr) - t0;
    ASSERT_EQ(stopper.Reap(), 0) << "qemu was not stopped: " << r.err;
    if (!fSvcexit || !r.err.empty()) {
        EXPECT_NE(r.err.find("gave no answer within the 15 s"), std::string::npos) << r.err;
    }
    EXPECT_GE(tRun, 14);
    EXPECT_LE(tRun, 22) << "the run outlived the deadline";
    EXPECT_TRUE(SameBytes("disk.img", "copy.img")) << "the image changed";
    bool fGone = false;
    for (int i = 0; i < 50 && !(fGone = Sh("pgrep -f -- " + pattern).status != 0); i++)
        usleep(100 * 1000);
    EXPECT_TRUE(fGone) << "the stopped qemu outlived the run";
    if (!fGone)
        Sh("pkill -KILL -f -- " + pattern);
}

INSTANTIATE_TEST_SUITE_P(Program, ImageStopped, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Svcexit" : "Csys");
                         });

// FAT keeps a file's hidden, system and archive bits and its creation time in its directory
// entry, which the vfat driver gives the new file afresh: csys set on a FAT16 C: and svcexit
// on a FAT32 D: each leave CONFIG.SYS hidden and system (archive set, as OS/2 sets it on a
// write), with the creation time it had (its 10 ms byte too) and, on FAT16, OS/2's EA handle;
// mattrib reads the bits, the raw entry the rest, fsck.fat calls both volumes clean.
TEST_F(Image, FatAttributesAndCreationTimeAreCarried)
{
    std::vector<Part> a = MakeDisk("disk.img", 96, {"pa,06,40", "l,0b,40"});
    ASSERT_EQ(a.size(), 2u);
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    MakeFat("disk.img", a[1], 32, {{"CONFIG.SYS", "SET QORNLS=ENABLE\r\n\x1a"}});
    // creation 12:17:02.23 on 2001-02-03 (10 ms byte 123, time 0x215A, date 0x2A43)
    const std::string kCreated("\x7b\x5a\x21\x43\x2a", 5);
    std::map<unsigned long long, std::string> aOld[2];
    for (int i = 0; i < 2; i++) {
        ShResult r = Sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + Quote(Path("disk.img")) + "@@" +
                        std::to_string(a[i].off) + " +h +s -a ::CONFIG.SYS");
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<unsigned long long, std::string> m = RawEntries("disk.img", a[i], "CONFIG  SYS");
        ASSERT_EQ(m.size(), 1u);
        PatchImage("disk.img", m.begin()->first + 13, kCreated);
        if (i == 0) // FAT16: OS/2's handle of the file's extended attributes
            PatchImage("disk.img", m.begin()->first + 20, std::string("\x07\x00", 2));
        aOld[i] = RawEntries("disk.img", a[i], "CONFIG  SYS");
        ASSERT_EQ(FatAttrib("disk.img", a[i], "CONFIG.SYS"), "SH");
    }

    RunResult r =
        Csys({"set", "-v", "--backup", "-a", Path("disk.img"), "C:\\CONFIG.SYS", "QORNLS=DISABLE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("FAT attributes and creation time carried over"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    MakeDir(Path("drives"));
    ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/d:").c_str()), 0);
    std::map<std::string, std::string> env = Env();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "D:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    r = RunSvcexit(env);
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    EXPECT_EQ(r.err, "") << "nothing left alone, nothing to warn of";

    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(FatFile("disk.img", a[1], "CONFIG.SYS"), "SET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS.bak"), kConfig);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i == 0 ? "C: FAT16" : "D: FAT32");
        EXPECT_EQ(FatAttrib("disk.img", a[i], "CONFIG.SYS"), "ASH");
        std::map<unsigned long long, std::string> m = RawEntries("disk.img", a[i], "CONFIG  SYS");
        ASSERT_EQ(m.size(), 1u);
        const std::string &old = aOld[i].begin()->second, &now = m.begin()->second;
        EXPECT_EQ(now.substr(13, 5), kCreated) << "the creation time";
        if (i == 0) {
            EXPECT_EQ(now.substr(20, 2), std::string("\x07\x00", 2)) << "the EA handle";
        }
        EXPECT_NE(now.substr(26, 2), old.substr(26, 2)) << "the new file's own clusters";
        EXPECT_NE(now.substr(28, 4), old.substr(28, 4)) << "the new file's size";
        ExpectClean("disk.img", a[i], "fsck.fat");
    }
}

// A run killed at each step of a commit on FAT16 (the replacement written; its entry given the
// old one's attributes, the stash; renamed; the EA handle carried over, the stash not yet
// wiped): CONFIG.SYS, old or new, is hidden and system with its creation time at once, and
// after the next run of svcexit that edits the volume (the first after CHKDSK where the kill
// left the volume marked dirty), its EA handle is back too and no stash is left for a later
// run to apply.
class FatCarryKilled : public Image, public ::testing::WithParamInterface<const char *> {};

TEST_P(FatCarryKilled, AttributesSurviveOrComeBack)
{
    const std::string step = GetParam();
    std::vector<Part> a = MakeDisk("disk.img", 32, {"pa,06,20"});
    MakeFat("disk.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    const std::string kCreated("\x7b\x5a\x21\x43\x2a", 5), kHandle("\x07\x00", 2);
    ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + Quote(Path("disk.img")) + "@@" +
                 std::to_string(a[0].off) + " +h +s -a ::CONFIG.SYS")
                  .status,
              0);
    std::map<unsigned long long, std::string> m = RawEntries("disk.img", a[0], "CONFIG  SYS");
    ASSERT_EQ(m.size(), 1u);
    PatchImage("disk.img", m.begin()->first + 13, kCreated);
    PatchImage("disk.img", m.begin()->first + 20, kHandle);
    const std::string kNew =
        "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a";
    MakeDir(Path("drives"));
    ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/c:").c_str()), 0);
    std::map<std::string, std::string> env = Env();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    env["SVCEXIT_KILL_AT"] = step;
    RunResult r = fixture::Run(FAULTY_SVCEXIT_PATH, env);
    ASSERT_EQ(r.signal, SIGKILL) << "not killed at " << step << ": " << r.err;
    // libguestfs ends the dead run's qemu; the image is read once it has
    const std::string pattern = Quote("^[^ ]*qemu-system[^ ]* .*file=" + Path("disk.img"));
    for (int i = 0; i < 100 && Sh("pgrep -f -- " + pattern).status == 0; i++)
        usleep(100 * 1000);
    bool fRenamed = step == "image:renamed" || step == "image:carried";
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"), fRenamed ? kNew : kConfig);
    std::string attrib = FatAttrib("disk.img", a[0], "CONFIG.SYS");
    EXPECT_NE(attrib.find('S'), std::string::npos) << attrib;
    EXPECT_NE(attrib.find('H'), std::string::npos) << attrib;
    m = RawEntries("disk.img", a[0], "CONFIG  SYS");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->second.substr(13, 5), kCreated) << "the creation time, at the kill";

    env.erase("SVCEXIT_KILL_AT");
    // A kill while the volume was mounted for writing leaves its dirty bit set: the next run
    // leaves it alone, writing nothing, and says to run CHKDSK; CHKDSK, finding the volume
    // sound, clears the bit, and the run after it finishes the edit.
    char chState = 0;
    {
        std::ifstream in(Path("disk.img"), std::ios::binary);
        in.seekg((std::streamoff)(a[0].off + 37));
        in.get(chState);
    }
    if (chState & 1) {
        ASSERT_EQ(Sh("cp " + Quote(Path("disk.img")) + " " + Quote(Path("dirty.img"))).status, 0);
        r = RunSvcexit(env);
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        EXPECT_TRUE(SameBytes("disk.img", "dirty.img")) << "a dirty volume was written";
        if (r.err.find("svcexit: ") != std::string::npos) { // the log went to stderr
            EXPECT_NE(r.err.find("run CHKDSK on it under OS/2"), std::string::npos) << r.err;
        }
        PatchImage("disk.img", a[0].off + 37, std::string(1, (char)(chState & ~1)));
    }
    r = RunSvcexit(env);
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"), kNew);
    EXPECT_EQ(FatAttrib("disk.img", a[0], "CONFIG.SYS"), "ASH");
    m = RawEntries("disk.img", a[0], "CONFIG  SYS");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->second.substr(13, 5), kCreated) << "the creation time";
    EXPECT_EQ(m.begin()->second.substr(20, 2), kHandle) << "the EA handle";
    // no stash left: a freed entry of the temporary names' form that still holds its bytes
    std::ifstream in(Path("disk.img"), std::ios::binary);
    std::string bytes(a[0].cb, '\0');
    in.seekg((std::streamoff)a[0].off);
    in.read(&bytes[0], (std::streamsize)bytes.size());
    for (size_t off = 0; off + 32 <= bytes.size(); off += 32)
        if ((unsigned char)bytes[off] == 0xE5 && bytes[off + 1] == 'S' &&
            bytes.compare(off + 8, 3, "TMP") == 0)
            ADD_FAILURE() << "a stash is left at " << off;
}

INSTANTIATE_TEST_SUITE_P(Steps, FatCarryKilled,
                         ::testing::Values("image:written", "image:stashed", "image:renamed",
                                           "image:carried"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string s = info.param + 6;
                             s[0] = (char)(s[0] - 'a' + 'A');
                             return s;
                         });

// Where the old entry cannot be read (here clusters of 128 KiB, more than the walk reads at
// once), the edit is still made: a warning says what was not carried over (svcexit: in the
// log), exit 0, the volume clean.
TEST_F(Image, FatEntryNotFoundIsAWarning)
{
    std::vector<Part> a = MakeDisk("disk.img", 64, {"pa,06,40"});
    ASSERT_EQ(a.size(), 1u);
    WriteFile(Path("cfg"), kConfig);
    ShResult r =
        Sh("mkfs.fat -C -F 12 -S 2048 -s 64 " + Quote(Path("fat")) + " " +
           std::to_string(a[0].cb / 1024) + " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " +
           Quote(Path("fat")) + " " + Quote(Path("cfg")) +
           " ::CONFIG.SYS && MTOOLS_SKIP_CHECK=1 mattrib -i " + Quote(Path("fat")) +
           " +h +s ::CONFIG.SYS && dd if=" + Quote(Path("fat")) + " of=" + Quote(Path("disk.img")) +
           " bs=512 seek=" + std::to_string(a[0].off / 512) + " conv=notrunc status=none");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string kWhy = ": C: (disk 1 partition 1)/CONFIG.SYS: written, but its FAT "
                             "attributes and creation time were not carried over: its entry was "
                             "not found when it was read: its clusters are larger than 65536 "
                             "bytes\n";
    // svcexit: the line goes to the system log, or where none listens, to stderr as a log line
    MakeDir(Path("drives"));
    ASSERT_EQ(symlink(Path("disk.img").c_str(), Path("drives/c:").c_str()), 0);
    std::map<std::string, std::string> env = Env();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    RunResult c = RunSvcexit(env);
    EXPECT_EQ(c.status, 0);
    ExpectOnlyLogLines(c);
    if (!c.err.empty()) {
        EXPECT_EQ(c.err, "svcexit: " + Path("drives/c:") + kWhy);
    }
    c = Csys({"set", "-a", Path("disk.img"), "C:\\CONFIG.SYS", "A=2"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "csys: warning: " + Path("disk.img") + kWhy);
    EXPECT_EQ(FatFile("disk.img", a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=2\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(FatAttrib("disk.img", a[0], "CONFIG.SYS"), "A") << "as the vfat driver made it";
    ExpectClean("disk.img", a[0], "fsck.fat");
}

// As root, on images that belong to another user (nobody): qemu and the whole appliance run
// with that user's rights, in a worker process of its own.  LIBGUESTFS_HV names a wrapper
// that records the uid each qemu runs with, then execs the real one.
class ImageOwner : public Image {
  protected:
    void SetUp() override
    {
        Image::SetUp();
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            CSYS_SKIP_NEEDS("needs root: the images of another user");
        ShResult qemu = Sh("command -v qemu-system-x86_64");
        struct passwd *ppw = getpwnam("nobody");
        if (qemu.status != 0 || ppw == nullptr)
            CSYS_SKIP_NEEDS("needs qemu-system-x86_64 and the user nobody");
        m_uid = ppw->pw_uid;
        m_gid = ppw->pw_gid;
        // the owner's directory (0700, nobody's) is reached through the test's own
        ASSERT_EQ(chmod(m_dir.Path().c_str(), 0711), 0);
        MakeDir(Path("own"));
        ASSERT_EQ(chown(Path("own").c_str(), m_uid, m_gid), 0);
        ASSERT_EQ(chmod(Path("own").c_str(), 0700), 0);
        MakeDir(Path("hv"));
        ASSERT_EQ(chmod(Path("hv").c_str(), 0755), 0);
        WriteFile(Path("hv/uids"), "");
        ASSERT_EQ(chmod(Path("hv/uids").c_str(), 0666), 0);
        std::string real = qemu.out.substr(0, qemu.out.find('\n'));
        WriteFile(Path("hv/qemu"), "#!/bin/sh\nid -u >>" + Quote(Path("hv/uids")) + "\nexec " +
                                       Quote(real) + " \"$@\"\n");
        ASSERT_EQ(chmod(Path("hv/qemu").c_str(), 0755), 0);
    }

    std::map<std::string, std::string> HvEnv()
    {
        std::map<std::string, std::string> env = Env();
        env["LIBGUESTFS_HV"] = Path("hv/qemu");
        return env;
    }

    // The uids the qemu runs started with, one for each start (libguestfs asks qemu about
    // itself before it boots it), cleared.
    std::vector<std::string> QemuUids()
    {
        std::vector<std::string> a;
        std::istringstream in(ReadFile(Path("hv/uids")));
        for (std::string line; std::getline(in, line);)
            a.push_back(line);
        WriteFile(Path("hv/uids"), "");
        return a;
    }

    void Give(const std::string &name, uid_t uid, gid_t gid)
    {
        ASSERT_EQ(chown(Path(name).c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(Path(name).c_str(), 0600), 0);
    }

    // The processes, by /proc: pid, name, real uid, parent.
    struct Proc {
        pid_t pid, ppid;
        uid_t uid;
        std::string name, cmdline;
    };
    static std::vector<Proc> Procs()
    {
        std::vector<Proc> a;
        for (const std::string &entry : ListDir("/proc")) {
            if (entry.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in("/proc/" + entry + "/status");
            Proc p{(pid_t)atol(entry.c_str()), 0, (uid_t)-1, "", ""};
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("Name:\t", 0) == 0)
                    p.name = line.substr(6);
                else if (line.rfind("PPid:\t", 0) == 0)
                    p.ppid = (pid_t)atol(line.c_str() + 6);
                else if (line.rfind("Uid:\t", 0) == 0)
                    p.uid = (uid_t)atol(line.c_str() + 5);
            }
            // read whole by ReadFile, which never throws: a process that ends in between
            // answers a read with ESRCH, which an istreambuf_iterator throws for
            p.cmdline = ReadFile("/proc/" + entry + "/cmdline");
            size_t nul = p.cmdline.find('\0');
            if (nul != std::string::npos)
                p.cmdline[nul] = ' '; // the program, a blank, then its arguments
            if (!p.name.empty())
                a.push_back(p);
        }
        return a;
    }

    // The qemu processes of nobody that serve an image of this test's (by its name).
    std::vector<pid_t> OwnersQemu()
    {
        std::vector<pid_t> a;
        for (const Proc &p : Procs())
            if (p.uid == m_uid && p.name.rfind("qemu-system", 0) == 0 &&
                p.cmdline.find(m_dir.Path()) != std::string::npos)
                a.push_back(p.pid);
        return a;
    }

    // Whether the process holds a file of this test's open.
    bool HoldsOurs(pid_t pid)
    {
        std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        for (const std::string &fd : ListDir(dir)) {
            char sz[4096];
            ssize_t cch = readlink((dir + "/" + fd).c_str(), sz, sizeof sz - 1);
            if (cch > 0 && std::string(sz, (size_t)cch).rfind(m_dir.Path() + "/", 0) == 0)
                return true;
        }
        return false;
    }

    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// csys as root: the edit is made on an image of nobody's (mode 0600, in nobody's directory)
// with every qemu run as nobody, -v's phases come from the worker, drives lists the image's
// partitions through it, and the image keeps its owner and mode; a root-owned image is
// served as before, by qemu as root.
class ImageOwnerEdit : public ImageOwner, public ::testing::WithParamInterface<bool> {};

TEST_P(ImageOwnerEdit, QemuRunsWithTheImageOwnersRights)
{
    bool fNobody = GetParam();
    const std::string img = fNobody ? "own/disk.img" : "disk.img";
    std::vector<Part> a = MakeDisk(img, 32, {"pa,06,20"});
    ASSERT_EQ(a.size(), 1u);
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    if (fNobody)
        Give(img, m_uid, m_gid);
    const std::string want = std::to_string(fNobody ? m_uid : 0);

    RunOptions options;
    options.args = {"set", "-v", "--backup", "-a", Path(img), "C:\\CONFIG.SYS", "QORNLS=DISABLE"};
    RunResult r = Csys(options.args, HvEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *phase : {"appliance started", "read", "written", "shut down"})
        EXPECT_NE(r.err.find(phase), std::string::npos) << phase << " missing in:\n" << r.err;
    EXPECT_EQ(FatFile(img, a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    EXPECT_EQ(FatFile(img, a[0], "CONFIG.SYS.bak"), kConfig);
    std::vector<std::string> uids = QemuUids();
    EXPECT_FALSE(uids.empty()) << "the wrapper never ran";
    for (const std::string &uid : uids)
        EXPECT_EQ(uid, want) << "a qemu ran with another uid";

    options.args = {"drives", "-a", Path(img)};
    r = Csys(options.args, HvEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("C:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vfat"), std::string::npos) << r.out;
    for (const std::string &uid : QemuUids())
        EXPECT_EQ(uid, want) << "a qemu ran with another uid";

    struct stat st;
    ASSERT_EQ(stat(Path(img).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, fNobody ? m_uid : 0);
    EXPECT_EQ(st.st_mode & 07777, fNobody ? 0600u : 0644u);
    ExpectClean(img, a[0], "fsck.fat");
    EXPECT_TRUE(OwnersQemu().empty()) << "a qemu of the owner outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Owner, ImageOwnerEdit, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Nobody" : "Root");
                         });

// svcexit as root, a drive entry naming nobody's image: the drive is edited, qemu ran as
// nobody, and svcexit printed nothing of its own.
TEST_F(ImageOwner, SvcexitEditsAnImageWithItsOwnersRights)
{
    const std::string img = "own/disk.img";
    std::vector<Part> a = MakeDisk(img, 32, {"pa,06,20"});
    ASSERT_EQ(a.size(), 1u);
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    Give(img, m_uid, m_gid);
    MakeDir(Path("drives"));
    ASSERT_EQ(symlink(Path(img).c_str(), Path("drives/c:").c_str()), 0);
    std::map<std::string, std::string> env = HvEnv();
    env["OS2_DRIVES"] = Path("drives");
    env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2";
    RunResult r = RunSvcexit(env);
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    EXPECT_EQ(FatFile(img, a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    std::vector<std::string> uids = QemuUids();
    EXPECT_FALSE(uids.empty()) << "the wrapper never ran";
    for (const std::string &uid : uids)
        EXPECT_EQ(uid, std::to_string(m_uid)) << "a qemu ran with another uid";
    ExpectClean(img, a[0], "fsck.fat");
}

// The FAT carry-over inside the owner's worker: on nobody's image C:'s CONFIG.SYS stays hidden
// and system; on D:, whose clusters the walk does not read, the edit is made and the warning
// crosses from the worker to csys's standard error, once.
TEST_F(ImageOwner, FatAttributesCarriedByTheWorker)
{
    const std::string img = "own/disk.img";
    std::vector<Part> a = MakeDisk(img, 96, {"pa,06,40", "p,06,40"});
    ASSERT_EQ(a.size(), 2u);
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    WriteFile(Path("cfg"), kConfig);
    ShResult sh =
        Sh("mkfs.fat -C -F 12 -S 2048 -s 64 " + Quote(Path("fat")) + " " +
           std::to_string(a[1].cb / 1024) + " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " +
           Quote(Path("fat")) + " " + Quote(Path("cfg")) +
           " ::CONFIG.SYS && dd if=" + Quote(Path("fat")) + " of=" + Quote(Path(img)) +
           " bs=512 seek=" + std::to_string(a[1].off / 512) + " conv=notrunc status=none");
    ASSERT_EQ(sh.status, 0) << sh.out;
    for (const Part &p : a) {
        sh = Sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + Quote(Path(img)) + "@@" +
                std::to_string(p.off) + " +h +s ::CONFIG.SYS");
        ASSERT_EQ(sh.status, 0) << sh.out;
    }
    Give(img, m_uid, m_gid);

    RunResult r = Csys({"set", "-a", Path(img), "C:\\CONFIG.SYS", "QORNLS=DISABLE"}, HvEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(FatAttrib(img, a[0], "CONFIG.SYS"), "ASH");
    r = Csys({"set", "-a", Path(img), "D:\\CONFIG.SYS", "QORNLS=DISABLE"}, HvEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "csys: warning: " + Path(img) +
                         ": D: (disk 1 partition 2)/CONFIG.SYS: written, but its FAT attributes "
                         "and creation time were not carried over: its entry was not found when "
                         "it was read: its clusters are larger than 65536 bytes\n");
    EXPECT_EQ(FatFile(img, a[1], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    for (const std::string &uid : QemuUids())
        EXPECT_EQ(uid, std::to_string(m_uid)) << "a qemu ran with another uid";
    ExpectClean(img, a[0], "fsck.fat");
    ExpectClean(img, a[1], "fsck.fat");
}

// svcexit started with standard input, output and error closed (as a service may be), on
// nobody's image: the descriptors it opens first are 0 to 2, and the worker's still work.
TEST_F(ImageOwner, SvcexitWithoutStandardDescriptors)
{
    const std::string img = "own/disk.img";
    std::vector<Part> a = MakeDisk(img, 32, {"pa,06,20"});
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    Give(img, m_uid, m_gid);
    MakeDir(Path("drives"));
    ASSERT_EQ(symlink(Path(img).c_str(), Path("drives/c:").c_str()), 0);
    ShResult r = Sh(
        "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LIBGUESTFS_BACKEND_SETTINGS=force_tcg"
        " LIBGUESTFS_HV=" +
        Quote(Path("hv/qemu")) + " OS2_DRIVES=" + Quote(Path("drives")) +
        " MRVSYSLEVELS='C:\\OS2\\INSTALL\\SYSLEVEL.OS2' " + Quote(kSvcexitPath) + " <&- >&- 2>&-");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FatFile(img, a[0], "CONFIG.SYS"),
              "REM boot drive\r\nSET A=1\r\nBASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n\x1a");
    std::vector<std::string> uids = QemuUids();
    EXPECT_FALSE(uids.empty()) << "the wrapper never ran";
    for (const std::string &uid : uids)
        EXPECT_EQ(uid, std::to_string(m_uid)) << "a qemu ran with another uid";
}

// The disks of one machine belong to different users (nobody and daemon): refused at once with
// the reason, exit 2, no qemu started and both images as they were.
TEST_F(ImageOwner, DisksOfDifferentOwnersAreRefused)
{
    struct passwd *ppw = getpwnam("daemon");
    if (ppw == nullptr || ppw->pw_uid == m_uid || ppw->pw_uid == 0)
        CSYS_SKIP_NEEDS("needs the user daemon");
    MakeDir(Path("own2"));
    ASSERT_EQ(chown(Path("own2").c_str(), ppw->pw_uid, ppw->pw_gid), 0);
    std::vector<Part> a = MakeDisk("own/disk1.img", 32, {"pa,06,20"});
    MakeFat("own/disk1.img", a[0], 16, {{"CONFIG.SYS", kConfig}});
    MakeDisk("own2/disk2.img", 16, {"pa,06,8"});
    ASSERT_EQ(Sh("cp " + Quote(Path("own/disk1.img")) + " " + Quote(Path("copy1.img")) + " && cp " +
                 Quote(Path("own2/disk2.img")) + " " + Quote(Path("copy2.img")))
                  .status,
              0);
    Give("own/disk1.img", m_uid, m_gid);
    Give("own2/disk2.img", ppw->pw_uid, ppw->pw_gid);
    RunOptions options;
    options.args = {
        "set", "-a", Path("own/disk1.img"), "-a", Path("own2/disk2.img"), "C:\\CONFIG.SYS", "A=2"};
    RunResult r = Csys(options.args, HvEnv());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("different users"), std::string::npos) << r.err;
    EXPECT_TRUE(QemuUids().empty()) << "an appliance was started";
    EXPECT_TRUE(SameBytes("own/disk1.img", "copy1.img"));
    EXPECT_TRUE(SameBytes("own2/disk2.img", "copy2.img"));
}

// The worker dies while its appliance starts (killed once nobody's qemu is seen): exit 2 with
// the reason, the image as it was, and neither the worker nor its qemu outlives the run.
TEST_F(ImageOwner, WorkerKilledLeavesTheImageAndNoProcess)
{
    const std::string img = "own/disk.img";
    std::vector<Part> a = MakeDisk(img, 32, {"pa,06,20"});
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    ASSERT_EQ(Sh("cp " + Quote(Path(img)) + " " + Quote(Path("copy.img"))).status, 0);
    Give(img, m_uid, m_gid);
    uid_t uid = m_uid;
    // kills nobody's process that holds the image and whose parent is root's csys (the
    // worker), once nobody's qemu runs on the image
    Child killer({}, [this, uid] {
        for (int i = 0; i < 1200; i++) {
            if (!OwnersQemu().empty()) {
                std::vector<Proc> a = Procs();
                for (const Proc &p : a) {
                    if (p.uid != uid || !HoldsOurs(p.pid))
                        continue;
                    for (const Proc &parent : a)
                        if (parent.pid == p.ppid && parent.uid == 0 && parent.name == "csys")
                            return kill(p.pid, SIGKILL) == 0 ? 0 : 1;
                }
            }
            usleep(100 * 1000);
        }
        return 1;
    });
    RunOptions options;
    options.args = {"set", "-a", Path(img), "C:\\CONFIG.SYS", "A=2"};
    RunResult r = Csys(options.args, HvEnv());
    ASSERT_EQ(killer.Reap(), 0) << "the worker was not killed; csys: " << r.status << " " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("worker"), std::string::npos) << r.err;
    EXPECT_TRUE(SameBytes(img, "copy.img")) << "the image changed";
    // libguestfs's recovery process ends the qemu of a dead worker within a second or so
    bool fGone = false;
    for (int i = 0; i < 100 && !fGone; i++) {
        fGone = OwnersQemu().empty();
        for (const Proc &p : Procs())
            fGone = fGone && !(p.uid == m_uid && HoldsOurs(p.pid));
        if (!fGone)
            usleep(100 * 1000);
    }
    EXPECT_TRUE(fGone) << "the worker or its qemu outlived the run";
}

// The owner stops the worker and its qemu (SIGSTOP) once qemu runs, for svcexit
// (SVCEXIT_IMAGE_TIMEOUT) and csys (--image-timeout): the run ends at the machine's
// deadline with the reason (svcexit: logged for the drive, exit 0, its next drive edited;
// csys: exit 2), the image as it was, and no process of the owner's left holding it.
class ImageOwnerStopped : public ImageOwner, public ::testing::WithParamInterface<bool> {};

TEST_P(ImageOwnerStopped, EndsAtTheDeadline)
{
    bool fSvcexit = GetParam();
    const std::string img = "own/disk.img";
    std::vector<Part> a = MakeDisk(img, 32, {"pa,06,20"});
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    ASSERT_EQ(Sh("cp " + Quote(Path(img)) + " " + Quote(Path("copy.img"))).status, 0);
    Give(img, m_uid, m_gid);
    uid_t uid = m_uid;
    Child stopper({}, [this, uid] {
        std::set<pid_t> stopped; // the worker and qemu, each once it holds the image
        for (int i = 0; i < 600 && stopped.size() < 2; i++) {
            if (!OwnersQemu().empty())
                for (const Proc &p : Procs())
                    if (p.uid == uid && stopped.count(p.pid) == 0 && HoldsOurs(p.pid) &&
                        kill(p.pid, SIGSTOP) == 0)
                        stopped.insert(p.pid);
            if (stopped.size() < 2)
                usleep(100 * 1000);
        }
        return stopped.size() >= 2 ? 0 : 1;
    });
    std::map<std::string, std::string> env = HvEnv();
    RunResult r;
    time_t t0 = time(nullptr);
    if (fSvcexit) {
        MakeDir(Path("drives"));
        ASSERT_EQ(symlink(Path(img).c_str(), Path("drives/c:").c_str()), 0);
        MakeDir(Path("drives/d:")); // a drive after it: the run goes on
        WriteFile(Path("drives/d:/CONFIG.SYS"), "SET X=1\r\n\x1a");
        env["OS2_DRIVES"] = Path("drives");
        env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,D:\\OS2\\INSTALL\\SYSLEVEL.OS2";
        env["SVCEXIT_IMAGE_TIMEOUT"] = "20";
        r = RunSvcexit(env);
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        EXPECT_EQ(ReadFile(Path("drives/d:/CONFIG.SYS")), "SET X=1\r\nSET QORNLS=DISABLE\r\n\x1a");
    } else {
        r = Csys({"set", "--image-timeout=20", "-a", Path(img), "C:\\CONFIG.SYS", "A=2"}, env);
        EXPECT_EQ(r.status, 2) << r.err;
    }
    time_t tRun = time(nullptr) - t0;
    ASSERT_EQ(stopper.Reap(), 0) << "the worker and qemu were not stopped: " << r.err;
    EXPECT_NE(r.err.find("gave no answer within the 20 s"), std::string::npos) << r.err;
    if (fSvcexit) {
        EXPECT_NE(r.err.find("C:"), std::string::npos) << r.err;
    }
    EXPECT_GE(tRun, 19);
    EXPECT_LE(tRun, 26) << "the run outlived the deadline";
    EXPECT_TRUE(SameBytes(img, "copy.img")) << "the image changed";
    bool fGone = false;
    for (int i = 0; i < 50 && !fGone; i++) {
        fGone = true;
        for (const Proc &p : Procs())
            fGone = fGone && !(p.uid == m_uid && HoldsOurs(p.pid));
        if (!fGone)
            usleep(100 * 1000);
    }
    EXPECT_TRUE(fGone) << "a stopped process of the owner's outlived the run";
    for (const Proc &p : Procs()) // none should be left; if one is, it does not outlive the test
        if (p.uid == m_uid && HoldsOurs(p.pid))
            kill(p.pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Program, ImageOwnerStopped, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Svcexit" : "Csys");
                         });

// On a terminal, the progress line of the worker's appliance start reaches csys's stderr,
// the line cleared after it.
TEST_F(ImageOwner, ProgressFromTheWorker)
{
    if (Sh("command -v script").status != 0)
        CSYS_SKIP_NEEDS("needs script (bsdutils)");
    const std::string img = "own/disk.img";
    std::vector<Part> a = MakeDisk(img, 32, {"pa,06,20"});
    MakeFat(img, a[0], 16, {{"CONFIG.SYS", kConfig}});
    Give(img, m_uid, m_gid);
    ShResult r =
        Sh("LIBGUESTFS_BACKEND_SETTINGS=force_tcg LIBGUESTFS_HV=" + Quote(Path("hv/qemu")) +
           " script -qec " +
           Quote(std::string(CSYS_PATH) + " get -a " + Quote(Path(img)) + " 'C:\\CONFIG.SYS' A") +
           " /dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\rcsys: starting the disk image appliance: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\r\033[K"), std::string::npos) << "the line is not cleared";
    EXPECT_NE(r.out.find("1\r\n"), std::string::npos) << r.out;
    for (const std::string &uid : QemuUids())
        EXPECT_EQ(uid, std::to_string(m_uid)) << "a qemu ran with another uid";
}

// JFS, as OS/2 keeps its boot volumes today: mkfs.jfs on a file of its own, dd into the
// partition, CONFIG.SYS put in with guestfish; csys edits it and fsck.jfs calls it clean.
TEST_F(Image, JfsVolume)
{
    if (Sh("command -v mkfs.jfs || test -x /usr/sbin/mkfs.jfs || test -x /sbin/mkfs.jfs").status !=
            0 ||
        Sh("command -v guestfish").status != 0)
        CSYS_SKIP_NEEDS("needs mkfs.jfs (jfsutils) and guestfish (libguestfs-tools)");
    std::vector<Part> a = MakeDisk("disk.img", 64, {"pa,07,40"});
    ASSERT_EQ(a.size(), 1u);
    ShResult r = Sh("truncate -s " + std::to_string(a[0].cb) + " " + Quote(Path("jfs")) +
                    " && mkfs.jfs -q -L OS2 " + Quote(Path("jfs")) +
                    " && dd if=" + Quote(Path("jfs")) + " of=" + Quote(Path("disk.img")) +
                    " bs=512 seek=" + std::to_string(a[0].off / 512) + " conv=notrunc status=none");
    ASSERT_EQ(r.status, 0) << r.out;
    WriteFile(Path("CONFIG.SYS"), kConfig);
    r = Guestfish("disk.img", "mount /dev/sda1 / : upload " + Quote(Path("CONFIG.SYS")) +
                                  " /CONFIG.SYS : chmod 0640 /CONFIG.SYS : umount-all");
    ASSERT_EQ(r.status, 0) << r.out;
    RunResult c = Csys({"set", "-a", Path("disk.img"), "c:\\config.sys", "QORNLS=DISABLE"});
    EXPECT_EQ(c.status, 0) << c.err;
    ExpectClean("disk.img", a[0], "fsck.jfs");
    r = Guestfish("disk.img", "mount-ro /dev/sda1 / : cat /CONFIG.SYS : stat /CONFIG.SYS", true);
    EXPECT_NE(r.out.find("SET QORNLS=DISABLE\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode: 33184"), std::string::npos) << "mode 0640 kept:\n" << r.out;
}

// HPFS, the file system of OS/2's classic installs, which no Debian tool formats: mkhpfs (the
// tests' own formatter) makes the volume in a logical partition, guestfish puts CONFIG.SYS
// in, and csys edits it through the appliance's hpfs driver; the edit reads back.
TEST_F(Image, HpfsVolume)
{
    if (Sh("command -v guestfish").status != 0)
        CSYS_SKIP_NEEDS("needs guestfish (libguestfs-tools)");
    std::vector<Part> a = MakeDisk("disk.img", 64, {"pa,06,8,C,BOOT", "l,07,40,D,DATA"}, "--dlat");
    ASSERT_EQ(a.size(), 2u);
    ShResult r = Sh(std::string(MKHPFS_PATH) + " " + Quote(Path("disk.img")) + " " +
                    std::to_string(a[1].off) + " " + std::to_string(a[1].cb) + " OS2DATA");
    ASSERT_EQ(r.status, 0) << r.out;
    WriteFile(Path("CONFIG.SYS"), kConfig);
    r = Guestfish("disk.img", "mount /dev/sda5 / : upload " + Quote(Path("CONFIG.SYS")) +
                                  " /CONFIG.SYS : umount-all");
    ASSERT_EQ(r.status, 0) << r.out;
    RunResult c = Csys({"set", "-a", Path("disk.img"), "D:\\CONFIG.SYS", "QORNLS=DISABLE"});
    EXPECT_EQ(c.status, 0) << c.err;
    r = Guestfish("disk.img", "vfs-type /dev/sda5 : mount-ro /dev/sda5 / : cat /CONFIG.SYS : ls /",
                  true);
    EXPECT_NE(r.out.find("hpfs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(".TMP"), std::string::npos) << "a temporary file was left:\n" << r.out;
}

} // namespace
