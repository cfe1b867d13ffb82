// os2disk as the image tests run it: the partition tables it writes as sfdisk reads them, the
// lines it prints, and its DLAT sectors byte by byte against the documented layout (offsets of
// the OS/2 LVM DLA_Table_Sector and DLA_Entry, the CRC over the sector with its CRC field zero).
#include "fixture.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fixture::RunOptions;
using fixture::RunResult;
using fixture::TempDir;

// Sectors per cylinder for 255 heads of 63 sectors, 16065 in all. The expected starts and sizes
// below are built from it, because partitions end on cylinder boundaries.
const uint32_t kCylinder = 255 * 63;

// One row of the partition table, used both for what sfdisk reports and for what a case expects.
// The number is the slot, 1 to 4, or 5 and up for logicals.
struct Table {
    int number;
    uint64_t start, size; // sectors
    int type;
    bool bootable;
};

// Returns an empty string when none of the paths exists. Tests that read tables through sfdisk
// check for that first and skip, since ReadTable would otherwise try to run an empty path.
std::string SfdiskPath()
{
    for (const char *psz : {"/usr/sbin/sfdisk", "/sbin/sfdisk", "/usr/bin/sfdisk"})
        if (fixture::Exists(psz))
            return psz;
    return "";
}

// Judges nothing itself: the exit status and both output streams go back to the caller, so the
// same helper serves the runs that must succeed and those that must be refused.
RunResult Os2disk(const std::vector<std::string> &args)
{
    RunOptions options;
    options.args = args;
    return fixture::Run(OS2DISK_PATH, {}, options);
}

// The partitions of an image as sfdisk --dump shows them, by number.
std::vector<Table> ReadTable(const std::string &image)
{
    RunOptions options;
    options.args = {"--dump", image};
    RunResult r = fixture::Run(SfdiskPath(), {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Table> table;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Only partition lines carry this marker; the header lines of the dump are passed over.
        size_t at = line.find(" : start=");
        if (at == std::string::npos)
            continue;
        // The number is glued to the image path, as in "disk.img5 : start=". Walking back over the
        // digits from the marker finds it, which works because the image names used here do not
        // themselves end in a digit.
        size_t digits = at;
        while (digits > 0 && isdigit((unsigned char)line[digits - 1]))
            digits--;
        Table t = {};
        t.number = std::stoi(line.substr(digits, at - digits));
        unsigned long long start = 0, size = 0;
        char type[8] = "";
        // A space in the format matches any run of blanks, so the column padding of the dump does
        // not matter. The type is hex without a prefix, and the width of 7 leaves room for the
        // terminator in the 8-byte buffer.
        sscanf(line.c_str() + at, " : start= %llu, size= %llu, type=%7[0-9a-f]", &start, &size,
               type);
        t.start = start;
        t.size = size;
        t.type = (int)strtol(type, nullptr, 16);
        t.bootable = line.find("bootable") != std::string::npos;
        table.push_back(t);
    }
    return table;
}

// Reads a little-endian value whatever the host's byte order. The unsigned bytes prevent sign
// extension, and the caller must leave four bytes after off.
uint32_t U32(const std::string &bytes, size_t off)
{
    const unsigned char *pb = (const unsigned char *)bytes.data() + off;
    return (uint32_t)pb[0] | (uint32_t)pb[1] << 8 | (uint32_t)pb[2] << 16 | (uint32_t)pb[3] << 24;
}

// CRC-32 by the byte-wise table (reflected 0xEDB88320, seed 0xFFFFFFFF, no final inversion).
uint32_t Crc(std::string sector)
{
    static uint32_t table[256];
    // The table is filled on first use. Entry 1 tells whether that has happened, as it is nonzero
    // once computed; entry 0 could not, because its value is 0 even in a filled table.
    if (table[1] == 0)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    // The stored CRC occupies bytes 8 to 11 and has to count as zero. The sector was passed by
    // value, so the caller's copy keeps its CRC for the comparison.
    memset(&sector[8], 0, 4);
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : sector)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Reads one 512-byte sector by its number. A failed open, seek or read marks the test as failed
// but still returns a full-length string, so callers can index it without a length check.
std::string Sector(const std::string &image, uint64_t lba)
{
    std::string sector(512, '\0');
    FILE *pf = fopen(image.c_str(), "rb");
    EXPECT_NE(pf, nullptr) << image;
    if (pf) {
        EXPECT_EQ(fseeko(pf, (off_t)(lba * 512), SEEK_SET), 0);
        EXPECT_EQ(fread(&sector[0], 1, 512, pf), 512u);
        fclose(pf);
    }
    return sector;
}

// Name fields are 20 bytes wide. A shorter name ends at its first NUL; one that fills the field
// has no NUL, and then find gives npos and the whole field is returned.
std::string Name(const std::string &sector, size_t off)
{
    std::string s = sector.substr(off, 20);
    return s.substr(0, s.find('\0'));
}

// The parts are passed to os2disk unchanged: kind, hex type, size in MiB. The expected rows stand
// in the order sfdisk lists them, by number and not by position on the disk.
struct LayoutCase {
    const char *name;
    int diskMib;
    std::vector<std::string> parts;
    std::vector<Table> want; // the extended partition included
};

// Sizes round up to whole cylinders. In the first case 30 MiB is 61440 sectors; with the 63 before
// the start that is 3.8 cylinders, so the partition ends at cylinder 4 and holds 4 * 16065 - 63 =
// 64197 sectors. In the last case the disk has 131072 sectors, 8 whole cylinders; the logical of
// 16 MiB would need a third cylinder after cylinder 6, so it is cut to end at 8.
const LayoutCase kLayouts[] = {
    {"one primary at sector 63", 64, {"pa,06,30"}, {{1, 63, 2 * kCylinder * 2 - 63, 0x06, true}}},
    {"primaries and logicals",
     200,
     {"pa,07,40", "p,06,20", "l,07,30", "l,0c,40"},
     {{1, 63, 6 * kCylinder - 63, 0x07, true},
      {2, 6 * kCylinder, 3 * kCylinder, 0x06, false},
      {3, 9 * kCylinder, 10 * kCylinder, 0x05, false},
      {5, 9 * kCylinder + 63, 4 * kCylinder - 63, 0x07, false},
      {6, 13 * kCylinder + 63, 6 * kCylinder - 63, 0x0c, false}}},
    {"a primary after the logicals keeps its slot before the extended one",
     120,
     {"p,07,20", "l,06,20", "p,16,20"},
     {{1, 63, 3 * kCylinder - 63, 0x07, false},
      {2, 6 * kCylinder, 3 * kCylinder, 0x16, false},
      {3, 3 * kCylinder, 3 * kCylinder, 0x05, false},
      {5, 3 * kCylinder + 63, 3 * kCylinder - 63, 0x06, false}}},
    {"logicals only: the extended one starts after the MBR's track",
     64,
     {"l,06,10", "l,07,10"},
     {{1, 63, 4 * kCylinder - 63, 0x05, false},
      {5, 126, 2 * kCylinder - 126, 0x06, false},
      {6, 2 * kCylinder + 63, 2 * kCylinder - 63, 0x07, false}}},
    {"the last partition shortened to the disk's last whole cylinder",
     64,
     {"p,06,40", "l,07,16"},
     {{1, 63, 6 * kCylinder - 63, 0x06, false},
      {2, 6 * kCylinder, 2 * kCylinder, 0x05, false},
      {5, 6 * kCylinder + 63, 2 * kCylinder - 63, 0x07, false}}},
};

class Os2diskLayout : public ::testing::TestWithParam<LayoutCase> {};

// Compares three views of one run: the expected rows, the table sfdisk reads back, and the lines
// os2disk printed.
TEST_P(Os2diskLayout, TablesAndPrintedLinesAgree)
{
    if (SfdiskPath().empty())
        CSYS_SKIP_NEEDS("no sfdisk");
    const LayoutCase &c = GetParam();
    TempDir dir;
    std::string image = dir / "disk.img";
    std::vector<std::string> args = {image, std::to_string(c.diskMib)};
    args.insert(args.end(), c.parts.begin(), c.parts.end());
    RunResult r = Os2disk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, (uint64_t)c.diskMib << 20);

    std::vector<Table> got = ReadTable(image);
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(got.size(), c.want.size());
    std::string printed;
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("partition " + std::to_string(c.want[i].number));
        EXPECT_EQ(got[i].number, c.want[i].number);
        EXPECT_EQ(got[i].start, c.want[i].start);
        EXPECT_EQ(got[i].size, c.want[i].size);
        EXPECT_EQ(got[i].type, c.want[i].type);
        EXPECT_EQ(got[i].bootable, c.want[i].bootable);
        // The extended partition is only a container and gets no printed line. The others give
        // number, byte offset and byte size, so the first case prints "1 32256 32868864".
        if (got[i].type != 0x05)
            printed += std::to_string(got[i].number) + " " + std::to_string(got[i].start * 512) +
                       " " + std::to_string(got[i].size * 512) + "\n";
    }
    EXPECT_EQ(r.out, printed);

    // No DLAT sector without --dlat, and sfdisk finds the tables sound.
    EXPECT_EQ(Sector(image, 62), std::string(512, '\0'));
    RunOptions verify;
    verify.args = {"--verify", image};
    RunResult v = fixture::Run(SfdiskPath(), {}, verify);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("No errors detected"), std::string::npos) << v.out;
}

INSTANTIATE_TEST_SUITE_P(Disks, Os2diskLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             // Test names may not contain spaces, which the case descriptions do,
                             // so the index is used.
                             return "Case" + std::to_string(info.index);
                         });

// One DLAT entry as the test expects it.
struct Entry {
    // Logicals are described by their own EBR, so each of them has a different table sector here,
    // while both primaries share sector 0.
    uint64_t table; // sector of the MBR or EBR
    int slot;       // entry in its DLAT
    uint64_t start, size;
    // 0 when the partition has no drive letter.
    char letter;
    const char *volume, *partName;
};

TEST(Os2diskDlat, SectorsFollowTheDocumentedLayout)
{
    TempDir dir;
    std::string image = dir / "lvm.img";
    // The serials are fixed so they can be compared exactly. The partitions cover a letter with
    // both names, no letter and no volume, a lower-case letter that must be stored as upper case,
    // and a volume without a letter.
    RunResult r = Os2disk({"--dlat", "--disk-name=Boot disk", "--serial=1234abcd",
                           "--boot-serial=0badf00d", image, "200", "pa,07,40,C,OS2,[ P1 ]",
                           "p,16,20,-", "l,07,30,d,DATA", "l,07,30,-,HIDDENVOL,P5NAME"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Entry entries[] = {
        {0, 0, 63, 6 * kCylinder - 63, 'C', "OS2", "[ P1 ]"},
        {0, 1, 6 * kCylinder, 3 * kCylinder, 0, "", ""},
        {9 * kCylinder, 0, 9 * kCylinder + 63, 4 * kCylinder - 63, 'D', "DATA", ""},
        {13 * kCylinder, 0, 13 * kCylinder + 63, 4 * kCylinder - 63, 0, "HIDDENVOL", "P5NAME"},
    };
    std::vector<uint32_t> serials;
    for (uint64_t table : {(uint64_t)0, (uint64_t)9 * kCylinder, (uint64_t)13 * kCylinder}) {
        SCOPED_TRACE("table at sector " + std::to_string(table));
        // The DLAT is the last sector of the 63-sector track that its MBR or EBR starts, hence 62
        // sectors after it.
        std::string s = Sector(image, table + 62);
        EXPECT_EQ(U32(s, 0x00), 0x424D5202u);
        EXPECT_EQ(U32(s, 0x04), 0x44464D50u);
        EXPECT_EQ(U32(s, 0x08), Crc(s));
        EXPECT_EQ(U32(s, 0x0C), 0x1234abcdu);
        EXPECT_EQ(U32(s, 0x10), 0x0badf00du);
        EXPECT_EQ(U32(s, 0x14), 0u);                      // install flags
        EXPECT_EQ(U32(s, 0x18), 400u * 1024 / kCylinder); // cylinders (409600 sectors)
        EXPECT_EQ(U32(s, 0x1C), 255u);
        EXPECT_EQ(U32(s, 0x20), 63u);
        EXPECT_EQ(Name(s, 0x24), "Boot disk");
        int used = 0;
        for (const Entry &e : entries) {
            if (e.table != table)
                continue;
            SCOPED_TRACE("entry " + std::to_string(e.slot));
            // Four entries of 60 bytes follow the 0x3C bytes of header, so slot 1 starts at 0x78.
            size_t off = 0x3C + 60 * e.slot;
            used |= 1 << e.slot;
            EXPECT_EQ(U32(s, off + 0x08), e.size);
            EXPECT_EQ(U32(s, off + 0x0C), e.start);
            EXPECT_EQ(s[off + 0x10], 0); // on the Boot Manager menu
            EXPECT_EQ(s[off + 0x11], 0); // installable
            EXPECT_EQ(s[off + 0x12], e.letter);
            EXPECT_EQ(Name(s, off + 0x14), e.volume);
            EXPECT_EQ(Name(s, off + 0x28), e.partName);
            // Either a letter or a volume name makes a volume. HIDDENVOL therefore needs a volume
            // serial, while the type 16 partition, which has neither, must store 0.
            bool inVolume = e.letter != 0 || e.volume[0] != '\0';
            EXPECT_EQ(U32(s, off) != 0, inVolume); // volume serial
            EXPECT_NE(U32(s, off + 0x04), 0u);     // partition serial
            serials.push_back(U32(s, off + 0x04));
        }
        for (int slot = 0; slot < 4; slot++) {
            // In the MBR slots 0 and 1 are used, so used is 3 and entries 2 and 3 must be blank.
            // In an EBR only slot 0 describes a partition.
            if (!(used & 1 << slot)) { // the extended partition's and the unused entries
                EXPECT_EQ(s.substr(0x3C + 60 * slot, 60), std::string(60, '\0')) << slot;
            }
        }
        // The table's own entries describe the same partitions as the DLAT.
        std::string t = Sector(image, table);
        for (const Entry &e : entries) {
            if (e.table == table) {
                // The start field in a table entry counts from the table's own sector: 63 in an
                // EBR, the absolute sector in the MBR. Adding table makes both comparable with the
                // absolute start in the DLAT.
                EXPECT_EQ(U32(t, 0x1BE + 16 * e.slot + 8) + table, e.start);
            }
        }
    }
    // Serials from all three sectors are checked together. Sorting comes first because unique only
    // finds equal neighbours.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::unique(serials.begin(), serials.end()), serials.end())
        << "partition serial numbers repeat";
}

// The two images differ in nothing but their names, so a difference in the disk serial can come
// only from there.
TEST(Os2diskDlat, SerialFollowsTheImageNameUnlessGiven)
{
    TempDir dir;
    ASSERT_EQ(Os2disk({"--dlat", dir / "a.img", "16", "p,07,8,C"}).status, 0);
    ASSERT_EQ(Os2disk({"--dlat", dir / "b.img", "16", "p,07,8,C"}).status, 0);
    std::string a = Sector(dir / "a.img", 62), b = Sector(dir / "b.img", 62);
    EXPECT_NE(U32(a, 0x0C), U32(b, 0x0C));
    EXPECT_EQ(U32(a, 0x0C), U32(a, 0x10)); // its own disk is the boot disk
    EXPECT_EQ(U32(a, 0x08), Crc(a));
    // Writes over the existing image. The whole sector is compared, so the partition and volume
    // serials must be repeatable too, not just the disk serial.
    ASSERT_EQ(Os2disk({"--dlat", dir / "a.img", "16", "p,07,8,C"}).status, 0);
    EXPECT_EQ(Sector(dir / "a.img", 62), a) << "the same command, a different sector";
}

TEST(Os2diskBroken, PastTheEndAndTruncated)
{
    if (SfdiskPath().empty())
        CSYS_SKIP_NEEDS("no sfdisk");
    TempDir dir;
    std::string image = dir / "broken.img";
    // The primary takes 4 of the disk's 8 whole cylinders, far too few are left for 100 MiB, and
    // without the option that is an error.
    RunResult refused = Os2disk({image, "64", "p,06,30", "l,06,100"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("passes the end"), std::string::npos) << refused.err;

    // The file is cut to 32 MiB while the tables still describe the larger layout. The EBR at
    // cylinder 4 is sector 64260, below the cut at 65536, so sfdisk can still read the logical.
    RunResult r =
        Os2disk({"--allow-past-end", "--truncate=32", image, "64", "p,06,30", "l,06,100"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, (uint64_t)32 << 20);
    std::vector<Table> got = ReadTable(image);
    // Primary, extended and logical, in that order; index 2 below is the logical.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].number, 5);
    EXPECT_GT((got[2].start + got[2].size) * 512, (uint64_t)64 << 20) << "not past the end";
}

TEST(Os2diskBroken, BadArgumentsAreRefused)
{
    // IMG stands for a path in the temporary directory. The five-slot case fails because four
    // primaries leave no slot for the extended partition, and the last one because a single
    // extended partition cannot hold logicals on both sides of a primary.
    const std::vector<std::vector<std::string>> cases = {
        {"16", "p,06,8"},                                                // no image
        {"IMG", "0", "p,06,8"},                                          // no disk
        {"IMG", "16", "x,06,8"},                                         // kind
        {"IMG", "16", "p,05,8"},                                         // an extended one by hand
        {"IMG", "16", "p,zz,8"},                                         // type
        {"IMG", "16", "p,06,0"},                                         // size
        {"IMG", "16", "p,06,8,CC"},                                      // letter
        {"IMG", "16", "p,06,8,C,123456789012345678901"},                 // volume name of 21
        {"IMG", "64", "p,06,1", "p,06,1", "p,06,1", "p,06,1", "l,06,1"}, // five slots
        {"IMG", "64", "l,06,1", "p,06,1", "l,06,1"},                     // logicals apart
    };
    TempDir dir;
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const std::string &a : c)
            args.push_back(a == "IMG" ? dir / "bad.img" : a);
        SCOPED_TRACE(args.back());
        RunResult r = Os2disk(args);
        // A refusal must leave standard output empty, so a script reading the partition lines
        // never takes a partial list for a result.
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
