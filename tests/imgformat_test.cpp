// The format check of disk images (image/imgformat.h) on damaged headers: images made by
// qemu-img create, one field of the header patched each; the check refuses each with the field
// named, before any appliance, and qemu-img info refuses the same file (the check never turns
// away an image qemu opens); the images as made pass both.  Skipped where qemu-img is missing.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "imgformat.h"

#ifndef ERROR_INVALID_DATA
// Fallback for when no included header defines the code. It must match what ImageCheckFormat
// returns, or the damage cases fail.
#define ERROR_INVALID_DATA 13
#endif

namespace {

using fixture::Quote;
using fixture::Sh;
using fixture::ShResult;

// Big-endian, as qcow2 and VHD store their fields. Filled from the last byte backwards, so
// Be(0x30200, 4) gives 00 03 02 00; bits that do not fit in cb bytes are dropped.
std::string Be(unsigned long long ull, int cb)
{
    std::string s(cb, '\0');
    for (int i = cb - 1; i >= 0; i--, ull >>= 8)
        s[i] = (char)(ull & 0xFF);
    return s;
}

// Little-endian, for the VDI and VMDK fields: Le(0x201, 4) gives 01 02 00 00.
std::string Le(unsigned long long ull, int cb)
{
    std::string s(cb, '\0');
    for (int i = 0; i < cb; i++, ull >>= 8)
        s[i] = (char)(ull & 0xFF);
    return s;
}

struct Patch {
    unsigned long long off;
    std::string bytes;
};

struct DamageCase {
    const char *name;
    const char *format; // as qemu-img names it
    std::vector<Patch> patches;
    // With 0 the patches go to their own offsets only. With 1 or 2 the offsets must lie within the
    // 512-byte footer, since they are applied again relative to the copy at the end of the file.
    int iFooter;     // VHD: 1 the patches go to both copies of the footer, 2 and its checksum
                     // is made again
    const char *why; // in the reason, after "the FORMAT header is damaged: "
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case name and not the raw
// bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *pos)
{
    *pos << c.name;
}

class DamagedHeader : public ::testing::TestWithParam<DamageCase> {
  protected:
    void SetUp() override
    {
        if (Sh("command -v qemu-img").status != 0)
            CSYS_SKIP_NEEDS("needs qemu-img (qemu-utils)");
    }

    // Overwrites in place: the image must already exist, and the bytes around the patch stay as
    // qemu-img wrote them.
    void PatchFile(unsigned long long off, const std::string &bytes)
    {
        int fd = open(m_img.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)off), (ssize_t)bytes.size());
        close(fd);
    }

    // The VHD footer at off with its checksum made again: the ones' complement of its sum.
    void VhdChecksum(unsigned long long off)
    {
        std::string s = fixture::ReadFile(m_img).substr(off, 512);
        unsigned long ulSum = 0;
        // Bytes 64 to 67 are the checksum itself and count as zero. The mask keeps 32 bits where
        // unsigned long is wider: a sum of 0x1000 is stored as FF FF EF FF.
        for (int i = 0; i < 512; i++)
            ulSum += i >= 64 && i < 68 ? 0 : (unsigned char)s[i];
        PatchFile(off + 64, Be(~ulSum & 0xFFFFFFFFul, 4));
    }

    // Opens the image read-only and hands back both the code and the reason. The format name is
    // not looked at here; the reason is empty if the check wrote none.
    APIRET Check(std::string *pWhy)
    {
        char szFormat[IMAGE_CCH_FORMAT] = "", szWhy[256] = "";
        int fd = open(m_img.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        APIRET rc = ImageCheckFormat(fd, NULL, szFormat, szWhy, sizeof szWhy);
        close(fd);
        *pWhy = szWhy;
        return rc;
    }

    fixture::TempDir m_dir;
    // Built from m_dir, so it has to be declared after it: members are initialised in order of
    // declaration.
    std::string m_img = m_dir / "disk.img";
};

TEST_P(DamagedHeader, IsRefusedWithTheFieldAsQemuRefusesIt)
{
    const DamageCase &c = GetParam();
    ShResult r = Sh("qemu-img create -q -f " + std::string(c.format) + " " + Quote(m_img) + " 16M");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string why;
    // The untouched image must pass both the check and qemu-img first. Otherwise a later refusal
    // would prove nothing about the patched field.
    ASSERT_EQ(Check(&why), (APIRET)NO_ERROR) << "as made: " << why;
    ASSERT_EQ(Sh("qemu-img info -f " + std::string(c.format) + " " + Quote(m_img)).status, 0);

    unsigned long long cb = fixture::ReadFile(m_img).size();
    for (const Patch &p : c.patches) {
        PatchFile(p.off, p.bytes);
        // A dynamic VHD keeps its footer in the last 512 bytes and a copy at offset 0. Patching
        // both leaves no intact copy to fall back on.
        if (c.iFooter > 0)
            PatchFile(cb - 512 + p.off, p.bytes);
    }
    // With a matching checksum the footer gets past the checksum test, so the refusal must come
    // from the patched field.
    if (c.iFooter == 2) {
        VhdChecksum(0);
        VhdChecksum(cb - 512);
    }
    // Taken after the patches, so a difference later can only come from the check.
    const std::string copy = fixture::ReadFile(m_img);
    EXPECT_EQ(Check(&why), (APIRET)ERROR_INVALID_DATA) << why;
    // The reason names formats in its own spelling, not qemu-img's: "vpc" becomes "VHD". Anything
    // not listed is taken as VMDK.
    const std::string kHead = std::string("the ") +
                              (std::string(c.format) == "vpc"     ? "VHD"
                               : std::string(c.format) == "qcow2" ? "qcow2"
                               : std::string(c.format) == "vdi"   ? "VDI"
                                                                  : "VMDK") +
                              " header is damaged: ";
    EXPECT_EQ(why.compare(0, kHead.size(), kHead), 0) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(fixture::ReadFile(m_img), copy) << "the check wrote";
    r = Sh("qemu-img info -f " + std::string(c.format) + " " + Quote(m_img) + " 2>&1");
    EXPECT_NE(r.status, 0) << "qemu-img opens what the check refuses:\n" << r.out;
}

// Each patch breaks one field and leaves the rest valid. With the default 64 KiB clusters, 0x30200
// lies 0x200 past a cluster boundary. One L1 entry then covers 512 MiB, so a disk of 2^40 bytes
// needs 2048 entries where the 16 MiB image has 1. The VDI has 16 blocks of 1 MiB, too few for 64
// MiB.
const DamageCase kDamageCases[] = {
    {"Qcow2Version4", "qcow2", {{4, Be(4, 4)}}, 0, "version 4"},
    {"Qcow2Clusters2To40", "qcow2", {{20, Be(40, 4)}}, 0, "a cluster size of 2^40"},
    {"Qcow2Clusters2To8", "qcow2", {{20, Be(8, 4)}}, 0, "a cluster size of 2^8"},
    {"Qcow2HeaderTooShort", "qcow2", {{100, Be(64, 4)}}, 0, "a header length of 64"},
    {"Qcow2UnknownIncompatibleFeature",
     "qcow2",
     {{72, Be(0x100, 8)}},
     0,
     "incompatible features qemu does not know (0x100)"},
    {"Qcow2RefcountsTooWide", "qcow2", {{96, Be(7, 4)}}, 0, "a refcount width of 2^7"},
    {"Qcow2UnknownEncryption", "qcow2", {{32, Be(3, 4)}}, 0, "an encryption method 3"},
    {"Qcow2L1TableOffCluster",
     "qcow2",
     {{40, Be(0x30200, 8)}},
     0,
     "its L1 table is not at a cluster boundary"},
    {"Qcow2RefcountTableOffCluster",
     "qcow2",
     {{48, Be(0x10200, 8)}},
     0,
     "its refcount table is not at a cluster boundary"},
    {"Qcow2L1TableTooSmall",
     "qcow2",
     {{24, Be(1ull << 40, 8)}},
     0,
     "its L1 table (1 entries) is too small"},
    {"VdiVersion2", "vdi", {{0x44, Le(0x00020000, 4)}}, 0, "version 2.0"},
    {"VdiSectorsOf4096", "vdi", {{0x168, Le(4096, 4)}}, 0, "sectors of 4096 bytes"},
    {"VdiBlocksOf2MiB", "vdi", {{0x178, Le(2 << 20, 4)}}, 0, "blocks of 2097152 bytes"},
    {"VdiDiskLargerThanItsBlocks",
     "vdi",
     {{0x170, Le(64 << 20, 8)}},
     0,
     "more than its 16 blocks hold"},
    {"VdiBlockMapOffSector", "vdi", {{0x154, Le(0x201, 4)}}, 0, "not at a sector boundary"},
    {"VhdChecksum", "vpc", {{64, Be(0, 4)}}, 1, "its footer's checksum does not match"},
    {"VhdDynamicHeaderMissing",
     "vpc",
     {{0x200, "xxsparse"}},
     0,
     "no dynamic disk header at its data offset"},
    {"VhdDynamicBlocksOf3000", "vpc", {{0x200 + 32, Be(3000, 4)}}, 0, "blocks of 3000 bytes"},
    {"VhdDataOffsetElsewhere", "vpc", {{16, Be(0x400, 8)}}, 2, "no dynamic disk header"},
    {"VmdkVersion4", "vmdk", {{4, Le(4, 4)}}, 0, "version 4"},
};

INSTANTIATE_TEST_SUITE_P(Formats, DamagedHeader, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The images qemu-img makes, with the options that change their headers, all pass: qcow2
// version 2 and 3, extended L2 entries, 512-byte and 2 MiB clusters, a disk of 1 TiB; a static
// VDI; a fixed VHD; a stream-optimized VMDK.
TEST(FormatCheck, ImagesQemuImgMakesPass)
{
    if (Sh("command -v qemu-img").status != 0)
        CSYS_SKIP_NEEDS("needs qemu-img (qemu-utils)");
    fixture::TempDir dir;
    struct {
        const char *format, *options, *size;
    } aCase[] = {
        {"qcow2", "compat=0.10", "16M"},
        {"qcow2", "compat=1.1,extended_l2=on", "16M"},
        {"qcow2", "cluster_size=512", "16M"},
        {"qcow2", "cluster_size=2M", "16M"},
        {"qcow2", "compat=1.1", "1T"},
        {"vdi", "static=on", "4M"},
        {"vpc", "subformat=fixed", "16M"},
        {"vpc", "subformat=dynamic", "1G"},
        {"vmdk", "subformat=streamOptimized", "16M"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(std::string(c.format) + " " + c.options);
        const std::string img = dir / "disk.img";
        // The path is reused, so the previous image is removed and each one is created from
        // nothing.
        unlink(img.c_str());
        ShResult r = Sh("qemu-img create -q -f " + std::string(c.format) + " -o " + c.options +
                        " " + Quote(img) + " " + c.size + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        char szFormat[IMAGE_CCH_FORMAT] = "", szWhy[256] = "";
        int fd = open(img.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ImageCheckFormat(fd, NULL, szFormat, szWhy, sizeof szWhy), (APIRET)NO_ERROR)
            << szWhy;
        close(fd);
        // The buffer starts empty and the check is not told the format, so the name must come from
        // the image itself and be spelled as qemu-img spells it.
        EXPECT_STREQ(szFormat, c.format);
    }
}

} // namespace
