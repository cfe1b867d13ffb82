// mkhpfs on the host: it writes only inside its byte range, its structures sit where the super
// block and the spare block say, every one of them is marked in use in the band bitmaps and
// nothing else is, and a bad argument leaves the image as it was.
#include "fixture.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fixture::RunOptions;
using fixture::RunResult;
using fixture::TempDir;

// Hands the arguments to the built program and returns its exit status and error output, which
// both tests judge beside the image file itself.
RunResult Mkhpfs(const std::vector<std::string> &args)
{
    RunOptions options;
    options.args = args;
    return fixture::Run(MKHPFS_PATH, {}, options);
}

// Builds a little-endian value byte by byte, so neither the host's byte order nor the alignment of
// off matters. Nothing checks the range: off + 4 must not pass the end of b.
uint32_t U32(const std::string &b, size_t off)
{
    const unsigned char *pb = (const unsigned char *)b.data() + off;
    return (uint32_t)pb[0] | (uint32_t)pb[1] << 8 | (uint32_t)pb[2] << 16 | (uint32_t)pb[3] << 24;
}

uint16_t U16(const std::string &b, size_t off)
{
    // The casts keep a byte of 0x80 or more from being sign-extended: 0x55 then 0xAA gives 0xAA55,
    // not a negative number.
    return (uint16_t)((unsigned char)b[off] | (unsigned char)b[off + 1] << 8);
}

// Filler that is the same on each call and repeats every 256 bytes, starting 0xA5, 0xA2. It is not
// blank, so even a stray write of zeros shows up when the image is compared.
std::string Pattern(size_t cb)
{
    std::string s(cb, '\0');
    for (size_t i = 0; i < cb; i++)
        s[i] = (char)(0xA5 ^ (i * 7));
    return s;
}

// The volume's sectors as the driver reads them, and the band bitmaps gathered.
struct Volume {
    std::string bytes;
    std::vector<bool> used; // by sector, from the bitmaps
    std::string Sector(uint32_t lsn, uint32_t count = 1) const
    {
        return bytes.substr((size_t)lsn * 512, (size_t)count * 512);
    }
};

// Follows the super block at sector 16 to the bitmap list and from there to each band's bitmap. It
// trusts those pointers, so call it only after a successful run; substr throws if one starts past
// the volume.
Volume Load(const std::string &image, size_t offset, size_t size)
{
    Volume v;
    v.bytes = fixture::ReadFile(image).substr(offset, size);
    std::string super = v.Sector(16);
    // Rounds up, so a partial last band counts: 49157 sectors give 4 bands, 81920 give exactly 5.
    uint32_t sectors = U32(super, 0x10), bands = (sectors + 16383) / 16384;
    std::string list = v.Sector(U32(super, 0x18), 4);
    for (uint32_t band = 0; band < bands; band++) {
        // Four sectors are 2048 bytes, one bit for each of the band's 16384 sectors. A set bit
        // means free, hence the negation below. The vector covers whole bands and so may run past
        // the volume's last sector.
        std::string bitmap = v.Sector(U32(list, 4 * band), 4);
        for (uint32_t i = 0; i < 16384; i++)
            v.used.push_back(!((unsigned char)bitmap[i / 8] & 1u << (i % 8)));
    }
    return v;
}

struct Extent {
    const char *what;
    uint32_t lsn, count;
};

// One partial band, five whole bands, and three whole bands plus a last one of only five sectors.
const size_t kSizes[] = {(size_t)2 << 20, (size_t)40 << 20, ((size_t)24 << 20) + 512 * 5};

TEST(Mkhpfs, StructuresWhereTheSuperAndSpareBlocksSayAndMarkedUsed)
{
    for (size_t size : kSizes) {
        SCOPED_TRACE("volume of " + std::to_string(size) + " bytes");
        TempDir dir;
        std::string image = dir / "disk.img";
        // Starts the volume at byte 32256 and leaves 4096 bytes behind it, so that a write on
        // either side of the range is caught.
        const size_t offset = 63 * 512, total = offset + size + 4096;
        std::string before = Pattern(total);
        fixture::WriteFile(image, before);
        RunResult r = Mkhpfs({image, std::to_string(offset), std::to_string(size), "MYVOL"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string after = fixture::ReadFile(image);
        ASSERT_EQ(after.size(), total);
        EXPECT_EQ(after.substr(0, offset), before.substr(0, offset)) << "written before";
        EXPECT_EQ(after.substr(offset + size), before.substr(offset + size)) << "written after";

        Volume v = Load(image, offset, size);
        const uint32_t sectors = (uint32_t)(size / 512);
        std::string boot = v.Sector(0), super = v.Sector(16), spare = v.Sector(17);
        EXPECT_EQ(U16(boot, 510), 0xAA55);
        EXPECT_EQ(boot.substr(0x36, 8), "HPFS    ");
        EXPECT_EQ(boot.substr(0x2B, 11), "MYVOL      ");
        EXPECT_EQ(U32(boot, 0x1C), 63u); // the sectors before the volume
        EXPECT_EQ(U32(super, 0x00), 0xF995E849u);
        EXPECT_EQ(U32(spare, 0x00), 0xF9911849u);
        EXPECT_EQ(U32(super, 0x10), sectors);
        EXPECT_EQ(spare[8], 0) << "dirty or hotfixed";
        EXPECT_EQ(U32(spare, 0x10), 0u); // hotfixes in use
        EXPECT_EQ(U32(spare, 0x18), U32(spare, 0x1C)) << "spare dnodes used";

        uint32_t dirStart = U32(super, 0x34), dirEnd = U32(super, 0x38),
                 dirCount = U32(super, 0x30);
        // The end sector is inclusive, hence the + 1.
        EXPECT_EQ(dirEnd - dirStart + 1, dirCount);
        EXPECT_LE(dirCount, 0x4000u);
        EXPECT_EQ(dirStart % 4, 0u);

        uint32_t rootFnode = U32(super, 0x0C);
        std::string fnode = v.Sector(rootFnode);
        EXPECT_EQ(U32(fnode, 0), 0xF7E40AAEu);
        EXPECT_EQ(fnode[0x37] & 1, 1) << "not a directory";
        EXPECT_EQ(U32(fnode, 0x1C), rootFnode) << "the root's parent";
        uint32_t rootDnode = U32(fnode, 0x48);
        EXPECT_EQ(rootDnode % 4, 0u);
        std::string dnode = v.Sector(rootDnode, 4);
        EXPECT_EQ(U32(dnode, 0), 0x77E40AAEu);
        EXPECT_EQ(U32(dnode, 0x0C), rootFnode);
        EXPECT_EQ(U32(dnode, 0x10), rootDnode);
        // A 20-byte header, a 36-byte first entry and a 32-byte end entry make 88 bytes in use.
        // The end entry therefore starts at 20 + 36 = 56, the base of the offsets below.
        EXPECT_EQ(U32(dnode, 0x04), 20u + 36 + 32);
        EXPECT_EQ(U16(dnode, 20), 36);
        EXPECT_EQ(dnode.substr(20 + 30, 3), std::string("\x02\x01\x01", 3)) << "the .. entry";
        EXPECT_EQ(U32(dnode, 20 + 4), rootFnode);
        EXPECT_EQ(dnode.substr(56 + 30, 2), std::string("\x01\xFF", 2)) << "the end entry";
        EXPECT_EQ(dnode[56 + 2] & 0x08, 0x08) << "the end entry's flag";

        std::string cpDir = v.Sector(U32(spare, 0x20));
        EXPECT_EQ(U32(cpDir, 0), 0x494521F7u);
        EXPECT_EQ(U32(v.Sector(U32(cpDir, 0x18)), 0), 0x894521F7u);

        // Each structure is in use in the bitmaps; nothing past them and the volume is.
        uint32_t bands = (sectors + 16383) / 16384;
        // The extents must not overlap, as the loop below rejects a sector taken twice. The root
        // dnode is left out because the directory band already covers it.
        std::vector<Extent> extents = {
            {"boot and super blocks", 0, 18},
            {"hotfix list", U32(spare, 0x0C), 4},
            {"bitmap list", U32(super, 0x18), 4},
            {"bad block list", U32(super, 0x20), 4},
            {"code page directory", U32(spare, 0x20), 1},
            {"code page", U32(cpDir, 0x18), 1},
            {"directory band", dirStart, dirCount},
            {"directory band bitmap", U32(super, 0x3C), 4},
            {"root fnode", rootFnode, 1},
        };
        std::string list = v.Sector(U32(super, 0x18), 4);
        for (uint32_t band = 0; band < bands; band++)
            extents.push_back({"a band bitmap", U32(list, 4 * band), 4});
        std::string hotfix = v.Sector(U32(spare, 0x0C), 4);
        // The spare sectors' numbers follow a first run of the same length in the list: with a
        // count of 100, i = 0 reads word 100, at byte 400.
        for (uint32_t i = 0; i < U32(spare, 0x14); i++)
            extents.push_back({"a hotfix spare", U32(hotfix, 4 * (U32(spare, 0x14) + i)), 1});
        for (uint32_t i = 0; i < U32(spare, 0x1C); i++)
            extents.push_back({"a spare dnode", U32(spare, 0x6C + 4 * i), 4});
        std::vector<bool> covered(v.used.size(), false);
        for (const Extent &e : extents) {
            SCOPED_TRACE(e.what);
            // Must stop the test, since the loop indexes both vectors with these sectors. The sum
            // is 64-bit so that a wild sector number cannot wrap round and pass.
            ASSERT_LE((uint64_t)e.lsn + e.count, sectors);
            for (uint32_t i = e.lsn; i < e.lsn + e.count; i++) {
                EXPECT_TRUE(v.used[i]) << "sector " << i << " free";
                EXPECT_FALSE(covered[i]) << "sector " << i << " taken twice";
                covered[i] = true;
            }
        }
        uint32_t highest = 0;
        for (uint32_t i = 0; i < sectors; i++)
            if (covered[i])
                highest = i;
        for (uint32_t i = 0; i < v.used.size(); i++) {
            // Sectors up to the highest covered one must be in use, gaps between structures
            // included; the rest of the volume must be free. Bits past the volume must read as
            // used: with 49157 sectors, those are 49157 to 65535.
            bool want = i < sectors ? i <= highest : true;
            if (v.used[i] != want) {
                ADD_FAILURE() << "sector " << i << (v.used[i] ? " used" : " free");
                // One report is enough; a shifted bitmap would otherwise fail thousands of times.
                break;
            }
        }
        // The directory band's bitmap: the root dnode taken, every other dnode of it free,
        // no bit past it.
        std::string dmap = v.Sector(U32(super, 0x3C), 4);
        for (uint32_t i = 0; i < 16384; i++) {
            bool free = (unsigned char)dmap[i / 8] & 1u << (i % 8);
            // Here a bit stands for a dnode of four sectors, not for one sector: bit 3 is the
            // dnode at dirStart + 12. Bits from dirCount / 4 on must be clear, that is, not free.
            bool want = i < dirCount / 4 && dirStart + 4 * i != rootDnode;
            if (free != want) {
                ADD_FAILURE() << "dnode " << i << " of the directory band";
                break;
            }
        }
    }
}

TEST(Mkhpfs, BadArgumentsLeaveTheImageAlone)
{
    TempDir dir;
    std::string image = dir / "disk.img";
    const std::string before = Pattern((size_t)4 << 20);
    fixture::WriteFile(image, before);
    // The 2097152 used in most cases is a size the other test formats successfully, so the refusal
    // comes from the argument named beside it. In the third case 512 + 4194304 passes the 4 MiB
    // image by one sector; the label has 12 bytes where the boot sector's field holds 11.
    const std::vector<std::vector<std::string>> cases = {
        {image, "512", "20000"},                   // too small for the structures
        {image, "100", "2097152"},                 // not at a sector
        {image, "512", "4194304"},                 // past the image's end
        {image, "512", "2097152", "TWELVE_BYTES"}, // label
        {image, "x", "2097152"},                   // offset
        {image, "512"},                            // no size
        {dir / "missing.img", "512", "2097152"},   // no image
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size() > 2 ? c[1] + " " + c[2] : "short");
        RunResult r = Mkhpfs(c);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
        // Checked after each case, because all of them share one image and the trace then names
        // the case that first changed it.
        EXPECT_EQ(fixture::ReadFile(image), before);
    }
    // A refused run must not create the image it was unable to find.
    EXPECT_FALSE(fixture::Exists(dir / "missing.img"));
}

} // namespace
