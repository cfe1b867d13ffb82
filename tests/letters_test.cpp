// Drive letters as OS/2 assigns them (image/letters.h): disks written as files in a temporary
// directory, with primary, extended and logical partitions, with and without DLAT records, read
// back through a callback over the files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "letters.h"

namespace {

const ULONG kSector = 512;
// The track length fixes three things in these disks: partitions and EBRs start on multiples of
// 63, a partition lies 63 sectors behind its EBR, and a DLAT sits 62 sectors after its table.
const ULONG kTrack = 63;         // sectors per track, 255x63 geometry
// The 64-bit type keeps products such as MiB * kMiB * kSector from wrapping at 4 GiB.
const ULONGLONG_IMG kMiB = 2048; // sectors per MiB
const ULONG kDlatSig1 = 0x424D5202;
const ULONG kDlatSig2 = 0x44464D50;

// The CRC LVM keeps in a DLAT sector: CRC-32 over the sector with its CRC field zero, from
// 0xFFFFFFFF, without the final inversion.  Written here from the polynomial, apart from the
// code under test; CrcMatchesTheCheckValue holds it to the published check value.
ULONG Crc32NoFinal(const unsigned char *pb, size_t cb)
{
    // The register starts as all ones and goes out as it stands. The usual CRC-32 would invert it
    // once more, so its results are the complement of these.
    ULONG crc = 0xFFFFFFFF;
    for (size_t i = 0; i < cb; i++) {
        crc ^= pb[i];
        // The polynomial is in its reflected form, so bits leave at the low end. 0 - (crc & 1) is
        // all ones when the bit shifted out is set and zero otherwise, which applies the XOR
        // without a branch.
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return crc;
}

// Stores the value low byte first whatever the host's byte order, as the partition table and the
// DLAT keep their numbers: 0x1000 becomes 00 10 00 00.
void Put32(unsigned char *pb, ULONG ul)
{
    for (int i = 0; i < 4; i++)
        pb[i] = (unsigned char)(ul >> (8 * i));
}

// A raw disk in a file, written sector by sector.
class RawDisk {
  public:
    // Truncating to nothing and then extending gives a file that reads as zeros throughout, so a
    // path used again in a loop starts blank. The checks are EXPECT because a constructor cannot
    // use gtest's ASSERT macros, which return.
    RawDisk(const std::string &path, ULONGLONG_IMG cSectors) : m_path(path)
    {
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(m_fd, 0) << path;
        EXPECT_EQ(0, ftruncate(m_fd, (off_t)(cSectors * kSector)));
    }
    // An existing disk, to patch.
    explicit RawDisk(const std::string &path) : m_path(path)
    {
        // Opened without O_CREAT and O_TRUNC, so the layout that WriteDisk left stays and a
        // missing file is a failure.
        m_fd = open(path.c_str(), O_RDWR);
        EXPECT_GE(m_fd, 0) << path;
    }
    ~RawDisk()
    {
        close(m_fd);
    }
    // The object owns its descriptor; a copy would close the same one a second time.
    RawDisk(const RawDisk &) = delete;
    RawDisk &operator=(const RawDisk &) = delete;

    // Changes the file's length and leaves the tables as they are, so they go on describing
    // partitions that the disk can no longer hold.
    void Truncate(ULONGLONG_IMG cSectors)
    {
        EXPECT_EQ(0, ftruncate(m_fd, (off_t)(cSectors * kSector)));
    }
    // A sector past the end of the file fails the check, and what comes back is then zeros for the
    // part that was not read.
    std::vector<unsigned char> Read(ULONGLONG_IMG lba)
    {
        std::vector<unsigned char> sector(kSector);
        EXPECT_EQ((ssize_t)kSector, pread(m_fd, sector.data(), kSector, (off_t)(lba * kSector)));
        return sector;
    }
    // The vector must hold at least 512 bytes, since that many are taken from it whatever its
    // size.
    void Write(ULONGLONG_IMG lba, const std::vector<unsigned char> &sector)
    {
        EXPECT_EQ((ssize_t)kSector, pwrite(m_fd, sector.data(), kSector, (off_t)(lba * kSector)));
    }
    // Entry iSlot of the table at lba, and the boot signature of that sector.
    void SetEntry(ULONGLONG_IMG lba, int iSlot, unsigned char bType, ULONG ulStart, ULONG cSectors,
                  unsigned char bBoot = 0)
    {
        // Read, change and write back, so the other three entries and anything else in the sector
        // survive. Entry 3 starts at 446 + 48 = 494 and ends at 509, right before the signature,
        // so iSlot must be 0 to 3.
        std::vector<unsigned char> sector = Read(lba);
        unsigned char *pb = &sector[446 + 16 * iSlot];
        pb[0] = bBoot;
        pb[4] = bType;
        // Only the sector numbers are set. The cylinder/head/sector bytes, 1 to 3 and 5 to 7 of
        // the entry, keep what they had, which is zero on a new disk.
        Put32(pb + 8, ulStart);
        Put32(pb + 12, cSectors);
        // Each call signs the sector, so a test for a missing signature has to clear it after the
        // last SetEntry, and an all-zero entry is enough to turn a blank sector into an empty
        // table.
        sector[510] = 0x55;
        sector[511] = 0xAA;
        Write(lba, sector);
    }

  private:
    std::string m_path;
    int m_fd = -1;
};

// One partition as os2disk takes it: KIND,TYPE,MIB[,LETTER[,VOLUME[,PARTNAME]]].
struct PartSpec {
    char kind = 'p'; // 'p' primary, 'a' active primary, 'l' logical
    unsigned type = 0;
    ULONG mib = 1;
    // '*' is kept as a character and goes into the DLAT as it is.
    char letter = 0; // 0 for '-' or none
    std::string volume, partname;
};

// "pa,07,2,E,SYSTEM" becomes kind 'a', type 0x07, 2 MiB, letter E and volume SYSTEM, with no
// partition name. The first three fields are required: at() throws when one is missing.
PartSpec ParseSpec(const std::string &spec)
{
    std::vector<std::string> fields;
    std::stringstream in(spec);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    PartSpec part;
    // "pa" has to be tested as a whole, because its first character alone is that of a plain
    // primary.
    part.kind = fields.at(0) == "pa" ? 'a' : fields.at(0)[0];
    // The type is read as hexadecimal and the size below as decimal, so "p,16,16" is type 0x16
    // with 16 MiB.
    part.type = (unsigned)std::stoul(fields.at(1), nullptr, 16);
    part.mib = (ULONG)std::stoul(fields.at(2));
    if (fields.size() > 3 && fields[3] != "-")
        part.letter = fields[3][0];
    if (fields.size() > 4)
        part.volume = fields[4];
    if (fields.size() > 5)
        part.partname = fields[5];
    return part;
}

// Where the writer put a table and its partitions.
struct Table {
    // The two vectors run in parallel: specs[i] describes parts[i]. Starts are absolute sectors,
    // for logicals too, although the EBR on disk holds them relative to itself.
    ULONGLONG_IMG lba;
    std::vector<std::pair<ULONGLONG_IMG, ULONGLONG_IMG>> parts; // start, sectors
    std::vector<PartSpec> specs;
};

// tables[0] is the MBR and tables[n] the EBR of the n-th logical, so tables[2] belongs to
// partition 6. The extent is in sectors and stays zero when the disk has no logicals.
struct Layout {
    std::vector<Table> tables; // the MBR first, then each EBR in chain order
    ULONGLONG_IMG lbaExt = 0, cExt = 0;
};

// Rounds up, and leaves a multiple of 63 as it is. A 2 MiB partition from sector 63 ends at 63 +
// 4096 = 4159, and the next one starts at 4221, which is 67 * 63.
ULONGLONG_IMG AlignTrack(ULONGLONG_IMG lba)
{
    return (lba + kTrack - 1) / kTrack * kTrack;
}

// Builds the record in a zeroed sector and puts the CRC in last. The entries follow the order of
// table.parts, not the slots of the partition table, and an extended container has no entry
// because WriteDisk leaves it out of parts.
void WriteDlat(RawDisk &disk, const Table &table, ULONG ulDisk)
{
    std::vector<unsigned char> sector(kSector, 0);
    Put32(&sector[0], kDlatSig1);
    Put32(&sector[4], kDlatSig2);
    Put32(&sector[12], 0x1000 + ulDisk);
    Put32(&sector[16], 0x1000);
    Put32(&sector[28], 255);
    Put32(&sector[32], kTrack);
    memcpy(&sector[36], "[ D1 ]", 6);
    // An entry takes 60 bytes from offset 60 on, so the four a table can have end at byte 300,
    // well inside the sector.
    for (size_t i = 0; i < table.parts.size(); i++) {
        unsigned char *pb = &sector[60 + 60 * i];
        const PartSpec &spec = table.specs[i];
        // The table's sector plus the index keeps these numbers distinct within a disk. The MBR's
        // first partition gets 0x2000, which PartitionsDescribedAsTheTablesSay looks for.
        Put32(pb, 0x2000 + (ULONG)(table.lba + i)); // volume serial
        Put32(pb + 4, 0x3000 + (ULONG)(table.lba + i));
        // The size comes before the start here, the reverse of a partition table entry, and the
        // start is the absolute sector.
        Put32(pb + 8, (ULONG)table.parts[i].second);
        Put32(pb + 12, (ULONG)table.parts[i].first);
        // Zero records that there is no letter; '*' asks for one to be chosen when the machine is
        // read.
        pb[18] = (unsigned char)spec.letter;
        // The name fields are 20 bytes, padded with zeros. A longer name is cut and then fills the
        // field without a terminator, so a reader has to add its own.
        memcpy(pb + 20, spec.volume.data(), std::min<size_t>(20, spec.volume.size()));
        memcpy(pb + 40, spec.partname.data(), std::min<size_t>(20, spec.partname.size()));
    }
    // Must come after every other field. Bytes 8 to 11 are still zero here, as the CRC's rule
    // wants, and any later change to the sector would make the record invalid.
    Put32(&sector[8], Crc32NoFinal(sector.data(), kSector));
    // This is the last sector of the table's own track: 62 for the MBR, and for an EBR the sector
    // right before its partition.
    disk.Write(table.lba + kTrack - 1, sector);
}

// Writes a disk of diskMib MiB as os2disk would: primaries in slots in the order given, from the
// second track on, track-aligned; the logicals in one extended partition, taking the slot after
// the primaries given before the first logical, each behind its EBR; DLAT records beside the MBR
// and each EBR where dlat.
Layout WriteDisk(const std::string &path, ULONG diskMib, const std::vector<std::string> &specs,
                 bool dlat, ULONG ulDisk = 0)
{
    // Only tables and DLATs are written, not partition contents. A primary may therefore be larger
    // than the disk, and the tests of partitions past the end rely on that.
    RawDisk disk(path, diskMib * kMiB);
    Layout layout;
    layout.tables.push_back({0, {}, {}});
    // The first track stays free for the MBR and the DLAT at its end.
    ULONGLONG_IMG lba = kTrack;
    int iSlot = 0;
    std::vector<PartSpec> logicals;
    int iExtSlot = -1;
    for (const std::string &text : specs) {
        PartSpec spec = ParseSpec(text);
        if (spec.kind == 'l') {
            // The slot is reserved at the first logical, but its entry waits until the extent is
            // known. For l, p, p the container takes slot 0 and the primaries slots 1 and 2, so
            // they are partitions 2 and 3.
            if (iExtSlot < 0)
                iExtSlot = iSlot++;
            logicals.push_back(spec);
            continue;
        }
        ULONGLONG_IMG start = AlignTrack(lba), size = spec.mib * kMiB;
        // A primary's number is its slot plus one. Primaries and the container together must not
        // exceed four, since nothing here stops a fifth.
        disk.SetEntry(0, iSlot++, (unsigned char)spec.type, (ULONG)start, (ULONG)size,
                      spec.kind == 'a' ? 0x80 : 0);
        layout.tables[0].parts.push_back({start, size});
        layout.tables[0].specs.push_back(spec);
        lba = start + size;
    }
    // The container comes behind all primaries on the disk, wherever its slot is, so that it
    // overlaps none of them.
    if (iExtSlot >= 0) {
        layout.lbaExt = AlignTrack(lba);
        ULONGLONG_IMG ebr = layout.lbaExt;
        for (size_t i = 0; i < logicals.size(); i++) {
            // The two entries of an EBR count from different places: the partition's start from
            // this EBR, the link's from the start of the extended partition.
            ULONGLONG_IMG size = logicals[i].mib * kMiB;
            disk.SetEntry(ebr, 0, (unsigned char)logicals[i].type, kTrack, (ULONG)size);
            layout.tables.push_back({ebr, {{ebr + kTrack, size}}, {logicals[i]}});
            // As ebr is a multiple of 63, a 1 MiB logical takes 63 + 2048 = 2111 sectors, rounded
            // up to 2142, and the next EBR follows there.
            ULONGLONG_IMG next = AlignTrack(ebr + kTrack + size);
            // The last EBR gets no second entry, and that ends the chain.
            if (i + 1 < logicals.size())
                disk.SetEntry(ebr, 1, 0x05, (ULONG)(next - layout.lbaExt),
                              (ULONG)(kTrack + logicals[i + 1].mib * kMiB));
            ebr = next;
        }
        // After the loop ebr is the first sector behind the last logical's tracks, so the
        // container ends on a track boundary.
        layout.cExt = ebr - layout.lbaExt;
        disk.SetEntry(0, iExtSlot, 0x05, (ULONG)layout.lbaExt, (ULONG)layout.cExt);
    } else if (layout.tables[0].parts.empty()) {
        // Without this a disk with no partitions would have no signature and be refused rather
        // than read as empty.
        disk.SetEntry(0, 0, 0, 0, 0); // the boot signature alone
    }
    if (dlat)
        for (const Table &table : layout.tables)
            WriteDlat(disk, table, ulDisk);
    return layout;
}

// The disks of one machine, as files, read through ReadFileSectors.
struct Machine {
    // paths, fds and sizes share one index, the disk's number from 0. Sizes are in bytes, while
    // the read callback is asked in sectors.
    std::vector<std::string> paths;
    std::vector<int> fds;
    std::vector<ULONGLONG_IMG> sizes;
    // The default is the highest sector number, which no read of these small disks covers, so no
    // failure is injected until a test sets it.
    ULONGLONG_IMG failLba = ~0ULL; // a read that covers it fails
    int cReads = 0;

    // The sizes are taken once, here. A test that patches or truncates a disk has to do it before
    // it makes the Machine.
    explicit Machine(const std::vector<std::string> &disks) : paths(disks)
    {
        for (const std::string &path : paths) {
            fds.push_back(open(path.c_str(), O_RDONLY));
            struct stat st;
            EXPECT_EQ(0, fstat(fds.back(), &st)) << path;
            sizes.push_back((ULONGLONG_IMG)st.st_size);
        }
    }
    ~Machine()
    {
        for (int fd : fds)
            close(fd);
    }
};

// The callback handed to ImageReadPartitions; pv is the Machine. It counts calls, failed ones
// included, not sectors, which is what the test of the chain's bound measures.
APIRET ReadFileSectors(PVOID pv, ULONG iDisk, ULONGLONG_IMG lba, ULONG cSectors, PVOID pBuf)
{
    Machine *pMachine = (Machine *)pv;
    pMachine->cReads++;
    if (iDisk >= pMachine->fds.size())
        return ERROR_INVALID_PARAMETER;
    // A read that ends exactly at the end of the disk is allowed; one sector more fails as a
    // whole, with no partial data.
    if ((lba + cSectors) * kSector > pMachine->sizes[iDisk])
        return ERROR_READ_FAULT; // past the end of the disk
    if (pMachine->failLba >= lba && pMachine->failLba < lba + cSectors)
        return ERROR_READ_FAULT;
    ssize_t cb = pread(pMachine->fds[iDisk], pBuf, cSectors * kSector, (off_t)(lba * kSector));
    // A short read counts as a failure as well, so NO_ERROR means that the whole buffer was
    // filled.
    return cb == (ssize_t)(cSectors * kSector) ? NO_ERROR : ERROR_READ_FAULT;
}

struct ReadResult {
    APIRET rc;
    std::vector<IMAGEPART> parts;
    std::string reason;
};

// Runs the reader on all disks of the machine. A smaller cMax lets a test provoke the overflow
// error.
ReadResult ReadMachine(Machine &machine, ULONG cMax = IMAGE_MAX_PARTS)
{
    ReadResult result;
    // At least one element, so that data() points at something even when cMax is 0; the reader is
    // still told the true cMax.
    result.parts.resize(cMax ? cMax : 1);
    // A value the reader must replace: if it left 99, the list below would get 99 entries and no
    // expected result would match.
    ULONG cParts = 99;
    char szReason[256];
    result.rc = ImageReadPartitions((ULONG)machine.sizes.size(), machine.sizes.data(),
                                    ReadFileSectors, &machine, result.parts.data(), cMax, &cParts,
                                    szReason, sizeof szReason);
    // After an error the list is emptied, so callers see partitions only from a successful read.
    // On success it shrinks to the number reported.
    result.parts.resize(result.rc == NO_ERROR ? cParts : 0);
    result.reason = szReason;
    return result;
}

// "1.5=E" per partition: disk (from 1), number, letter ('-' for none), in the order returned.
std::string Letters(const std::vector<IMAGEPART> &parts)
{
    // Disks count from 0 in IMAGEPART and from 1 in this text, as in the reader's own messages.
    std::string out;
    for (const IMAGEPART &part : parts) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(part.iDisk + 1) + "." + std::to_string(part.ulNumber) + "=" +
               (part.chLetter ? part.chLetter : '-');
    }
    return out;
}

// The disks read, which must succeed, give the letters ("1.5=E ...", as Letters writes them).
void ExpectLetters(const std::vector<std::string> &disks, const std::string &letters)
{
    Machine machine(disks);
    ReadResult result = ReadMachine(machine);
    // A failed ASSERT leaves this function alone, not the test. Callers that loop wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop too.
    ASSERT_EQ(NO_ERROR, result.rc) << result.reason;
    EXPECT_EQ(letters, Letters(result.parts));
}

struct DiskSpec {
    ULONG mib;
    bool dlat;
    std::vector<std::string> parts;
};

struct LetterCase {
    const char *name;
    std::vector<DiskSpec> disks;
    const char *letters;    // as Letters() shows them
    bool ownWriter = false; // a layout os2disk does not make (it puts the extended slot last)
};

// gtest finds this overload by the parameter's type and shows the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const LetterCase &c, std::ostream *os)
{
    *os << c.name;
}

// A disk os2disk makes: NO_ERROR, with os2disk's lines "N START_BYTE SIZE_BYTES" in *pOut.
void Os2disk(const std::vector<std::string> &args, std::string *pOut)
{
    fixture::RunOptions options;
    options.args = args;
    fixture::RunResult run = fixture::Run(OS2DISK_PATH, {}, options);
    // ASSERT needs a function that returns void, which is why the output goes through pOut; it is
    // left untouched when the tool fails.
    ASSERT_EQ(0, run.status) << run.err;
    *pOut = run.out;
}

// The partitions of one disk as os2disk prints them, "N START SIZE" a line, by number.
std::string Printed(const std::vector<IMAGEPART> &parts, ULONG iDisk)
{
    // Start and size are in bytes, and each line ends in a newline, so the text can be compared
    // with the tool's whole output in one step.
    std::string out;
    for (const IMAGEPART &part : parts)
        if (part.iDisk == iDisk)
            out += std::to_string(part.ulNumber) + " " + std::to_string(part.offStart) + " " +
                   std::to_string(part.cb) + "\n";
    return out;
}

// Whether os2disk can make the disks: a partition at least on each, letters as it takes them.
bool Os2diskMakes(const std::vector<DiskSpec> &disks)
{
    for (const DiskSpec &disk : disks) {
        if (disk.parts.empty())
            return false;
        // '*' is a letter WriteDlat can record but the tool is not given, so one such partition
        // sends the whole case to this file's writer alone.
        for (const std::string &part : disk.parts)
            if (part.find('*') != std::string::npos)
                return false;
    }
    return true;
}

class LetterRules : public ::testing::TestWithParam<LetterCase> {};

// Each case on disks os2disk makes, where it can, and on disks this file writes.
TEST_P(LetterRules, AssignsTheLettersOs2Gives)
{
    const LetterCase &c = GetParam();
    // Going through both writers keeps a mistake in WriteDisk from agreeing unnoticed with the
    // reader. Cases the tool cannot make run once, on the second pass.
    for (bool os2disk : {true, false}) {
        if (os2disk && (c.ownWriter || !Os2diskMakes(c.disks)))
            continue;
        SCOPED_TRACE(os2disk ? "os2disk" : "written by the test");
        fixture::TempDir dir;
        std::vector<std::string> paths, printed;
        for (size_t i = 0; i < c.disks.size(); i++) {
            const DiskSpec &disk = c.disks[i];
            paths.push_back(dir / ("disk" + std::to_string(i) + ".img"));
            // One entry per disk on either pass, so printed[i] belongs to disk i.
            printed.emplace_back();
            if (os2disk) {
                std::vector<std::string> args;
                if (disk.dlat)
                    args.push_back("--dlat");
                args.push_back(paths.back());
                args.push_back(std::to_string(disk.mib));
                args.insert(args.end(), disk.parts.begin(), disk.parts.end());
                ASSERT_NO_FATAL_FAILURE(Os2disk(args, &printed.back()));
            } else {
                // The disk's index goes into its DLAT, so the disks of one machine differ in that
                // number.
                WriteDisk(paths.back(), disk.mib, disk.parts, disk.dlat, (ULONG)i);
            }
        }
        Machine machine(paths);
        ReadResult result = ReadMachine(machine);
        ASSERT_EQ(NO_ERROR, result.rc) << result.reason;
        EXPECT_EQ(c.letters, Letters(result.parts));
        // The offsets and sizes are compared on the tool's pass alone, where there is output to
        // compare with; the os2disk test in the loop's condition skips it on the other pass.
        for (size_t i = 0; os2disk && i < c.disks.size(); i++)
            EXPECT_EQ(printed[i], Printed(result.parts, (ULONG)i)) << "disk " << i + 1;
    }
}

// The classic order goes round the disks three times: one primary from each, then the logicals,
// then the primaries left. In the second case that gives 1.1=C and 2.1=D, then 1.5=E, 2.5=F and
// 2.6=G, then 1.2=H. In PastZGetsNone, C and 23 logicals use up the letters to Z and the 24th
// logical has none. In MixedStarAfterClassic the recorded C is set aside first, the disk without
// DLAT takes D and E, and '*' takes F last.
const LetterCase kLetterCases[] = {
    // The classic order, without DLAT records.
    {"OnePrimaryThenLogicals", {{64, false, {"pa,06,2", "l,06,1", "l,07,1"}}}, "1.1=C 1.5=D 1.6=E"},
    {"FirstPrimaryOfEachDiskThenLogicalsThenOtherPrimaries",
     {{64, false, {"p,06,1", "p,07,1", "l,06,1"}}, {64, false, {"p,0e,1", "l,07,1", "l,0b,1"}}},
     "1.1=C 1.2=H 1.5=E 2.1=D 2.5=F 2.6=G"},
    {"PrimariesNumberedBySlotAfterTheExtended",
     {{64, false, {"l,06,1", "p,06,1", "p,07,1"}}},
     "1.2=C 1.3=E 1.5=D",
     true},
    {"ActivePrimaryBeforeTheFirst",
     {{64, false, {"p,06,1", "pa,07,1", "l,06,1"}}, {64, false, {"pa,83,1", "p,06,1", "p,07,1"}}},
     "1.1=F 1.2=C 1.5=E 2.1=- 2.2=D 2.3=G"},
    {"HiddenAndForeignTypesGetNone",
     {{64, false, {"p,16,1", "p,83,1", "p,06,1", "l,82,1", "l,17,1", "l,07,1"}}},
     "1.1=- 1.2=- 1.3=C 1.5=- 1.6=- 1.7=D"},
    {"DiskWithoutUsablePrimaryGivesItsLogicals",
     {{64, false, {"p,1c,1", "l,06,1"}}, {64, false, {"p,06,1"}}},
     "1.1=- 1.5=D 2.1=C"},
    {"EmptyDisk", {{4, false, {}}}, ""},
    {"PastZGetsNone",
     {{256, false, {"p,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1",
                    "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1",
                    "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1", "l,06,1",
                    "l,06,1", "l,06,1", "l,06,1", "l,06,1"}}},
     "1.1=C 1.5=D 1.6=E 1.7=F 1.8=G 1.9=H 1.10=I 1.11=J 1.12=K 1.13=L 1.14=M 1.15=N 1.16=O "
     "1.17=P 1.18=Q 1.19=R 1.20=S 1.21=T 1.22=U 1.23=V 1.24=W 1.25=X 1.26=Y 1.27=Z 1.28=-"},
    // The letters the DLAT records.
    {"DlatLettersAsRecorded",
     {{64, true, {"p,07,2,E,SYSTEM", "l,06,1,C,DATA", "l,07,1,-"}}},
     "1.1=E 1.5=C 1.6=-"},
    {"DlatLetterOnAnyType", {{64, true, {"p,83,1,G", "p,16,1,-"}}}, "1.1=G 1.2=-"},
    // LVM makes a primary that is not the active one of type 0x16: its recorded letter holds,
    // beside the active primary's, logicals' and one hidden at boot (no letter, LVM's hidden)
    {"DlatLetterOnAHiddenType",
     {{64, true, {"pa,07,1,C", "p,16,1,D", "l,17,1,E", "l,1c,1,-"}}},
     "1.1=C 1.2=D 1.5=E 1.6=-"},
    // An LVM volume: a letter through its DLAT entry only, never from the classic order
    {"LvmVolumeWithoutDlatGetsNone",
     {{64, false, {"pa,35,1", "p,06,1", "l,35,1", "l,07,1"}}},
     "1.1=- 1.2=C 1.5=- 1.6=D"},
    {"LvmVolumeTakesItsDlatLetter",
     {{64, true, {"p,35,1,F", "l,35,1,*", "l,35,1,-"}}, {64, false, {"p,35,1", "p,06,1"}}},
     "1.1=F 1.5=D 1.6=- 2.1=- 2.2=C"},
    {"DlatLowerCaseLetter", {{64, true, {"p,07,1,f"}}}, "1.1=F"},
    {"DlatLettersAAndBAreNone", {{64, true, {"p,07,1,A", "p,06,1,B"}}}, "1.1=- 1.2=-"},
    {"DlatStarTakesTheLowestFreeLetter",
     {{64, true, {"p,07,1,*", "p,06,1,C", "l,07,1,*"}}},
     "1.1=D 1.2=C 1.5=E"},
    {"DlatLetterRecordedTwiceKeptOnBoth",
     {{64, true, {"p,07,1,C"}}, {64, true, {"p,07,1,C"}}},
     "1.1=C 2.1=C"},
    // Disks with DLAT records and disks without in one machine.
    {"MixedDlatFirstThenClassicOnFreeLetters",
     {{64, true, {"p,07,1,D", "p,06,1,-"}}, {64, false, {"p,06,1", "l,06,1", "l,07,1"}}},
     "1.1=D 1.2=- 2.1=C 2.5=E 2.6=F"},
    {"MixedStarAfterClassic",
     {{64, false, {"p,06,1", "l,07,1"}}, {64, true, {"p,07,1,*", "p,06,1,C"}}},
     "1.1=D 1.5=E 2.1=F 2.2=C"},
};

INSTANTIATE_TEST_SUITE_P(Letters, LetterRules, ::testing::ValuesIn(kLetterCases),
                         [](const ::testing::TestParamInfo<LetterCase> &info) {
                             // gtest accepts letters, digits and underscores in these names, and
                             // they must be unique within the suite.
                             return std::string(info.param.name);
                         });

TEST(LetterTypes, OnlyTheTypesOs2MountsGetALetter)
{
    // Written out here rather than taken from the code under test, so that a type added or lost
    // there is noticed.
    const std::set<unsigned> mounted = {0x01, 0x04, 0x06, 0x07, 0x0b, 0x0c, 0x0e};
    fixture::TempDir dir;
    // Type 0 marks an unused entry, so the types start at 1.
    for (unsigned type = 1; type < 256; type++) {
        if (type == 0x05 || type == 0x0f || type == 0x85)
            continue; // extended containers, below
        SCOPED_TRACE("type " + std::to_string(type));
        char spec[16];
        snprintf(spec, sizeof spec, "p,%02x,1", type);
        // One primary and no DLAT, so its type alone decides: C if it can have a letter, none if
        // not.
        WriteDisk(dir / "disk.img", 4, {spec}, false);
        Machine machine({dir / "disk.img"});
        ReadResult result = ReadMachine(machine);
        ASSERT_EQ(NO_ERROR, result.rc) << result.reason;
        ASSERT_EQ(1u, result.parts.size());
        EXPECT_EQ(mounted.count(type) ? 'C' : 0, result.parts[0].chLetter);
        // The predicate has to agree with the letters the reader gave, for the same type.
        EXPECT_EQ(mounted.count(type) != 0, (bool)ImageTypeMounted((UCHAR)type));
    }
}

TEST(LetterTypes, ExtendedContainersAreLeftOutWhateverTheirType)
{
    fixture::TempDir dir;
    for (unsigned char type : {0x05, 0x0f, 0x85}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // The primary takes slot 0 and the container slot 1. In the first EBR slot 1 is the link
        // to the second, so one offset serves both patches below.
        Layout layout = WriteDisk(dir / "disk.img", 8, {"p,06,1", "l,07,1", "l,06,1"}, false);
        {
            // Retype the container and the link of the first EBR.
            RawDisk disk(dir / "disk.img");
            std::vector<unsigned char> mbr = disk.Read(0);
            // Byte 4 of entry 1, that is 446 + 16 + 4 = 466, holds its type. The rest of the entry
            // stays, so the chain still leads to both logicals.
            mbr[446 + 16 + 4] = type;
            disk.Write(0, mbr);
            std::vector<unsigned char> ebr = disk.Read(layout.lbaExt);
            ebr[446 + 16 + 4] = type;
            disk.Write(layout.lbaExt, ebr);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectLetters({dir / "disk.img"}, "1.1=C 1.5=D 1.6=E"));
    }
}

TEST(LetterFields, PartitionsDescribedAsTheTablesSay)
{
    fixture::TempDir dir;
    Layout layout =
        WriteDisk(dir / "disk.img", 16,
                  {"pa,07,2,E,SYSTEM VOLUME NAME 20,BOOT PART", "l,06,1,-,DATA,D1"}, true);
    Machine machine({dir / "disk.img"});
    ReadResult result = ReadMachine(machine);
    ASSERT_EQ(NO_ERROR, result.rc) << result.reason;
    ASSERT_EQ(2u, result.parts.size());

    const IMAGEPART &p1 = result.parts[0];
    EXPECT_EQ(0u, p1.iDisk);
    EXPECT_EQ(1u, p1.ulNumber);
    EXPECT_EQ(0x07, p1.bType);
    EXPECT_FALSE(p1.fLogical);
    EXPECT_TRUE(p1.fActive);
    // The first primary starts at sector 63, which is byte 32256.
    EXPECT_EQ(layout.tables[0].parts[0].first * kSector, p1.offStart);
    EXPECT_EQ(2 * 1024 * 1024ULL, p1.cb);
    EXPECT_EQ('E', p1.chLetter);
    EXPECT_TRUE(p1.fFromDlat);
    EXPECT_TRUE(p1.fDiskDlat);
    EXPECT_TRUE(p1.fDlat);
    EXPECT_STREQ("SYSTEM VOLUME NAME 2", p1.szVolume); // 20 bytes, not terminated on disk
    EXPECT_STREQ("BOOT PART", p1.szPartition);
    EXPECT_EQ(0x2000u, p1.ulVolumeSerial);

    // Second in the list yet number 5: logicals count from 5 however few primaries there are.
    const IMAGEPART &p5 = result.parts[1];
    EXPECT_EQ(5u, p5.ulNumber);
    EXPECT_TRUE(p5.fLogical);
    EXPECT_FALSE(p5.fActive);
    EXPECT_EQ(layout.tables[1].parts[0].first * kSector, p5.offStart);
    EXPECT_EQ(1024 * 1024ULL, p5.cb);
    // A DLAT entry without a letter still supplies the names checked below; the flag says whether
    // the letter came from the DLAT, not whether there is an entry.
    EXPECT_EQ(0, p5.chLetter);
    EXPECT_FALSE(p5.fFromDlat);
    EXPECT_STREQ("DATA", p5.szVolume);
    EXPECT_STREQ("D1", p5.szPartition);
}

TEST(LetterDlat, CrcMatchesTheCheckValue)
{
    const char *psz = "123456789";
    // The CRC-32 check value 0xCBF43926, before its final inversion.
    EXPECT_EQ(0x340BC6D9u, Crc32NoFinal((const unsigned char *)psz, 9));

    unsigned char sector[512];
    // The pattern leaves the CRC field, bytes 8 to 11, at 57, 64, 71 and 78. Being non-zero, it
    // shows whether ImageDlatCrc counts the field as zero by itself.
    for (int i = 0; i < 512; i++)
        sector[i] = (unsigned char)(i * 7 + 1);
    unsigned char zeroed[512];
    memcpy(zeroed, sector, 512);
    memset(zeroed + 8, 0, 4);
    EXPECT_EQ(Crc32NoFinal(zeroed, 512), ImageDlatCrc(sector));
}

// A DLAT that is not valid (bad CRC, a signature wrong, or where another geometry puts it) is
// treated as absent: the disk gets the classic letters.
TEST(LetterDlat, InvalidDlatIsTreatedAsAbsent)
{
    struct Damage {
        const char *name;
        int offset; // in the DLAT sector beside the MBR
    };
    // Each case spoils one byte. All but the first change bytes the CRC covers; the first changes
    // the stored CRC itself. Offset 7 is the last byte of the second signature, and 78 the letter
    // in the first entry.
    const Damage damages[] = {
        {"crc", 8}, {"signature1", 0}, {"signature2", 7}, {"disk name", 40}, {"letter", 60 + 18},
    };
    fixture::TempDir dir;
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        // The recorded F and G differ from the classic C and D, so the letters show which of the
        // two ways was taken.
        WriteDisk(dir / "disk.img", 16, {"p,07,1,F", "p,06,1,G"}, true);
        int fd = open((dir / "disk.img").c_str(), O_RDWR);
        unsigned char b;
        // Sector 62 starts at byte 31744.
        off_t off = (off_t)((kTrack - 1) * kSector + damage.offset);
        ASSERT_EQ(1, pread(fd, &b, 1, off));
        // Flipping one bit is sure to change the byte, whatever it held.
        b ^= 0x01;
        ASSERT_EQ(1, pwrite(fd, &b, 1, off));
        close(fd);
        Machine machine({dir / "disk.img"});
        ReadResult result = ReadMachine(machine);
        ASSERT_EQ(NO_ERROR, result.rc) << result.reason;
        EXPECT_EQ("1.1=C 1.2=D", Letters(result.parts));
        EXPECT_FALSE(result.parts[0].fDiskDlat);
        EXPECT_STREQ("", result.parts[0].szVolume);
    }
}

// A DLAT at the end of a longer track (255 sectors) is found too.
TEST(LetterDlat, FoundAtTheEndOfA255SectorTrack)
{
    fixture::TempDir dir;
    WriteDisk(dir / "disk.img", 16, {"p,07,1,F"}, true);
    {
        // The DLAT moved from sector 62 to sector 254, recording 255 sectors per track.
        RawDisk disk(dir / "disk.img");
        std::vector<unsigned char> sector = disk.Read(kTrack - 1);
        Put32(&sector[32], 255);
        // The old CRC has to go first, because Crc32NoFinal runs over the field as it finds it.
        Put32(&sector[8], 0);
        Put32(&sector[8], Crc32NoFinal(sector.data(), kSector));
        disk.Write(254, sector);
        // With the old place blank, F can come from sector 254 alone; the classic order would give
        // C.
        disk.Write(kTrack - 1, std::vector<unsigned char>(kSector, 0));
    }
    ExpectLetters({dir / "disk.img"}, "1.1=F");
}

// An EBR whose DLAT is missing on a disk that carries DLAT records: its partition gets none.
TEST(LetterDlat, LogicalWithoutItsDlatGetsNone)
{
    fixture::TempDir dir;
    Layout layout = WriteDisk(dir / "disk.img", 16, {"p,07,1,C", "l,06,1,D", "l,06,1,E"}, true);
    // tables[1] is the EBR of partition 5. The MBR's record still marks the disk as one with
    // DLATs, so partition 5 gets no letter from the classic order, and the D it lost is not handed
    // on to partition 6.
    RawDisk(dir / "disk.img")
        .Write(layout.tables[1].lba + kTrack - 1, std::vector<unsigned char>(kSector, 0));
    ExpectLetters({dir / "disk.img"}, "1.1=C 1.5=- 1.6=E");
}

// Logicals are numbered as Linux numbers them: an EBR's unused entry that has sectors takes a
// number; its third and fourth entries are skipped where they do not fit in the extended
// partition.
TEST(LetterNumbers, LogicalsNumberedAsLinuxDoes)
{
    struct Extra {
        const char *name;
        int iSlot;
        unsigned char bType;
        ULONG ulStart, cSectors; // from the first EBR
        const char *letters;
    };
    // The container here is 6363 sectors long, with its second EBR at 4221 from the start. The
    // type 0 entry uses up number 6 without being listed, so the next logical is 7. The last case
    // starts at 63 + 4096 = 4159, right behind the first logical, and its 5 sectors end before
    // 4221; it becomes partition 6 and pushes the next EBR's partition to 7.
    const Extra extras[] = {
        {"none", 2, 0, 0, 0, "1.1=C 1.5=D 1.6=E"},
        {"unused entry with sectors", 2, 0x00, kTrack + 10, 5, "1.1=C 1.5=D 1.7=E"},
        {"garbage past the extended", 2, 0x06, 0x10000000, 5, "1.1=C 1.5=D 1.6=E"},
        {"garbage at the EBR", 3, 0x07, 0, 5, "1.1=C 1.5=D 1.6=E"},
        {"second partition in the EBR", 2, 0x06, kTrack + 2 * (ULONG)kMiB, 5,
         "1.1=C 1.5=D 1.6=E 1.7=F"},
    };
    for (const Extra &extra : extras) {
        SCOPED_TRACE(extra.name);
        fixture::TempDir dir;
        Layout layout = WriteDisk(dir / "disk.img", 64, {"p,06,1", "l,06,2", "l,07,1"}, false);
        // The "none" case has zero sectors and leaves the disk as written, as the control for the
        // others.
        if (extra.cSectors != 0)
            RawDisk(dir / "disk.img")
                .SetEntry(layout.lbaExt, extra.iSlot, extra.bType, extra.ulStart, extra.cSectors);
        ASSERT_NO_FATAL_FAILURE(ExpectLetters({dir / "disk.img"}, extra.letters));
    }
}

// Broken tables: refused with a reason, whatever the bytes.
struct BrokenCase {
    const char *name;
    ULONG diskMib;
    std::vector<std::string> parts;
    // Patches the finished disk; null where the layout is already wrong as WriteDisk makes it.
    std::function<void(RawDisk &disk, const Layout &layout)> breakIt;
    const char *reason;
    APIRET rc;
    ULONG cMax;
};

void PrintTo(const BrokenCase &c, std::ostream *os)
{
    *os << c.name;
}

class BrokenTables : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenTables, AreRefusedWithTheReason)
{
    const BrokenCase &c = GetParam();
    fixture::TempDir dir;
    std::string path = dir / "disk.img";
    Layout layout = WriteDisk(path, c.diskMib, c.parts, true);
    // The patching disk is closed, and the file has its final length, before the Machine takes the
    // size.
    if (c.breakIt) {
        RawDisk disk(path);
        c.breakIt(disk, layout);
    }
    Machine machine({path});
    ReadResult result = ReadMachine(machine, c.cMax);
    EXPECT_EQ(c.rc, result.rc);
    // A search for part of the text, because some reasons go on with sector numbers that the case
    // does not spell out.
    EXPECT_NE(std::string::npos, result.reason.find(c.reason)) << result.reason;
    EXPECT_TRUE(result.parts.empty());
}

// Partitions 1, 5, 6 and 7. The primary covers sectors 63 to 4158, the EBRs lie at 4221, 6363 and
// 8505, and the container ends at 10647, far below the 32768 sectors of a 16 MiB disk. That leaves
// room to break the container's limits without reaching the disk's.
const std::vector<std::string> kThreeLogicals = {"p,06,2", "l,07,1", "l,06,1", "l,06,1"};

// Writes entry iSlot of the table at lba, keeping the rest.
void Entry(RawDisk &disk, ULONGLONG_IMG lba, int iSlot, unsigned char bType, ULONGLONG_IMG start,
           ULONGLONG_IMG size)
{
    disk.SetEntry(lba, iSlot, bType, (ULONG)start, (ULONG)size);
}

// The first case in numbers: 8 MiB are 16384 sectors, which from sector 63 end at 16447, while a 4
// MiB disk has 8192.
const BrokenCase kBrokenCases[] = {
    {"PartitionPastTheEnd",
     4,
     {"p,06,8"},
     nullptr,
     "disk 1 partition 1 ends past the end of the disk (sector 16447 of 8192)",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"Truncated",
     16,
     {"p,06,2"},
     [](RawDisk &disk, const Layout &) { disk.Truncate(3000); },
     "disk 1 partition 1 ends past the end of the disk",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"TruncatedInTheExtended", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) { disk.Truncate(layout.lbaExt + 100); },
     "disk 1: the extended partition ends past the end of the disk", ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"LogicalPastTheExtended", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         // Partition 7 then runs from 8568 to 16760, past the container's end at 10647 but still
         // on the disk, so it is the container's limit that refuses it.
         Entry(disk, layout.tables[3].lba, 0, 0x06, kTrack, 4 * kMiB);
     },
     "disk 1 partition 7 lies outside the extended partition", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"EbrChainLoops", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         // A link of 0 means the start of the extended partition, so the second EBR leads back to
         // the first.
         Entry(disk, layout.tables[2].lba, 1, 0x05, 0, kTrack + kMiB);
     },
     "disk 1: the chain of extended boot records loops back to sector", ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"EbrLinksToItself", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         Entry(disk, layout.tables[1].lba, 1, 0x05, layout.tables[1].lba - layout.lbaExt,
               kTrack + kMiB);
     },
     "loops back to sector", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"EbrChainRunsPastTheBound",
     16,
     {"p,06,1", "l,06,1"},
     [](RawDisk &disk, const Layout &layout) {
         // An extended partition of EBRs without partitions, each linking to the next sector.
         Entry(disk, 0, 1, 0x05, layout.lbaExt, 4 * kMiB);
         // 300 links exceed the 256 that the reason names. Every sector is different, so the loop
         // check has nothing to find and the count must end the walk.
         for (ULONG i = 0; i < 300; i++) {
             std::vector<unsigned char> ebr(kSector, 0);
             // The sector is cleared first because Entry keeps what it finds: the first EBR still
             // describes a logical, and a DLAT lies further on.
             disk.Write(layout.lbaExt + i, ebr);
             Entry(disk, layout.lbaExt + i, 1, 0x05, i + 1, 1);
         }
     },
     "disk 1: the chain of extended boot records runs past 256",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"EbrOutsideTheExtended", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         // The link leads to sector 4221 + 6426 + 10 = 10657, outside the container but still on
         // the disk.
         Entry(disk, layout.tables[1].lba, 1, 0x05, layout.cExt + 10, kTrack + kMiB);
     },
     "lies outside the extended partition", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"PrimariesOverlap",
     16,
     {"p,06,2", "p,07,2"},
     [](RawDisk &disk, const Layout &layout) {
         // The second primary now starts at 163, while the first runs up to 4159.
         Entry(disk, 0, 1, 0x07, layout.tables[0].parts[0].first + 100, 2 * kMiB);
     },
     "disk 1: partitions 1 and 2 overlap",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"PrimaryOverlapsTheExtended", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) { Entry(disk, 0, 0, 0x06, kTrack, layout.lbaExt); },
     "disk 1: partition 1 overlaps the extended partition", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"LogicalCoversTheNextEbr", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         // Partition 5 then spans 4284 to 6532 and covers the EBR at 6363. It also reaches into
         // partition 6, which starts at 6426, but the reason expected is the one about the EBR.
         Entry(disk, layout.tables[1].lba, 0, 0x07, kTrack, kMiB + 200);
     },
     "disk 1: partition 5 covers the extended boot record at sector", ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"LogicalsOverlap", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         // A second partition in the first EBR, inside the first.
         Entry(disk, layout.tables[1].lba, 2, 0x06, kTrack + 100, 100);
     },
     "disk 1: partitions 5 and 6 overlap", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"NoBootSignature",
     16,
     {"p,06,1"},
     [](RawDisk &disk, const Layout &) {
         std::vector<unsigned char> mbr = disk.Read(0);
         // This case clears the second byte of the signature and EbrWithoutBootSignature the
         // first, so both bytes are seen to matter.
         mbr[511] = 0;
         disk.Write(0, mbr);
     },
     "disk 1 has no partition table (no boot signature in its first sector)",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"EbrWithoutBootSignature", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         std::vector<unsigned char> ebr = disk.Read(layout.tables[2].lba);
         ebr[510] = 0;
         disk.Write(layout.tables[2].lba, ebr);
     },
     "has no boot signature", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"TwoExtendedPartitions", 16, kThreeLogicals,
     [](RawDisk &disk, const Layout &layout) {
         // Placed right behind the first container, so the two do not overlap and their number is
         // the only fault.
         Entry(disk, 0, 3, 0x0f, layout.lbaExt + layout.cExt, kMiB);
     },
     "disk 1 has two extended partitions", ERROR_INVALID_DATA, IMAGE_MAX_PARTS},
    {"StartsAtThePartitionTable",
     16,
     {"p,06,1"},
     [](RawDisk &disk, const Layout &) { Entry(disk, 0, 0, 0x06, 0, kMiB); },
     "disk 1 partition 1 starts at the partition table",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"TooSmall",
     1,
     {},
     [](RawDisk &disk, const Layout &) { disk.Truncate(0); },
     "disk 1 is too small to hold a partition table",
     ERROR_INVALID_DATA,
     IMAGE_MAX_PARTS},
    {"MoreThanCMax", 16, kThreeLogicals, nullptr, "the disks hold more than 3 partitions",
     ERROR_BUFFER_OVERFLOW, 3},
};

INSTANTIATE_TEST_SUITE_P(Letters, BrokenTables, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase> &info) {
                             return std::string(info.param.name);
                         });

// The bad images os2disk makes: a partition past the end, a file cut short.
TEST(BrokenTables, Os2diskImagesCutShortOrPastTheEnd)
{
    struct Bad {
        std::vector<std::string> args; // after the image's name
        const char *reason;
    };
    // In the third case the file is cut within the 16 MiB primary, so that is reported; in the
    // fourth the cut comes after the primary, so the container is reported.
    const Bad bads[] = {
        {{"--allow-past-end", "16", "p,06,32"}, "disk 1 partition 1 ends past the end of the disk"},
        {{"--allow-past-end", "64", "p,06,8", "l,07,8", "l,06,64"},
         "disk 1: the extended partition ends past the end of the disk"},
        {{"--truncate=8", "64", "p,06,16", "l,07,16"},
         "disk 1 partition 1 ends past the end of the disk"},
        {{"--truncate=24", "--dlat", "64", "p,06,16,C", "l,07,16,D"},
         "disk 1: the extended partition ends past the end of the disk"},
    };
    for (const Bad &bad : bads) {
        fixture::TempDir dir;
        std::string trace;
        for (const std::string &arg : bad.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        // The options first, then the image, its size and the partitions.
        std::vector<std::string> args;
        size_t iArg = 0;
        // rfind with position 0 matches at the start of the string or not at all, so this stops at
        // the first argument without "--".
        for (; iArg < bad.args.size() && bad.args[iArg].rfind("--", 0) == 0; iArg++)
            args.push_back(bad.args[iArg]);
        args.push_back(dir / "disk.img");
        args.insert(args.end(), bad.args.begin() + iArg, bad.args.end());
        std::string printed;
        ASSERT_NO_FATAL_FAILURE(Os2disk(args, &printed));
        Machine machine({dir / "disk.img"});
        ReadResult result = ReadMachine(machine);
        EXPECT_EQ((APIRET)ERROR_INVALID_DATA, result.rc);
        EXPECT_NE(std::string::npos, result.reason.find(bad.reason)) << result.reason;
    }
}

TEST(BrokenTables, ChainPastTheBoundIsReadOnlyToTheBound)
{
    fixture::TempDir dir;
    std::string path = dir / "disk.img";
    Layout layout = WriteDisk(path, 16, {"p,06,1", "l,06,1"}, false);
    {
        RawDisk disk(path);
        Entry(disk, 0, 1, 0x05, layout.lbaExt, 4 * kMiB);
        // 2000 links are far more than the limit checked below, so a reader that followed the
        // chain to its end before refusing it would exceed that limit.
        for (ULONG i = 0; i < 2000; i++) {
            disk.Write(layout.lbaExt + i, std::vector<unsigned char>(kSector, 0));
            Entry(disk, layout.lbaExt + i, 1, 0x05, i + 1, 1);
        }
    }
    Machine machine({path});
    ReadResult result = ReadMachine(machine);
    EXPECT_EQ((APIRET)ERROR_INVALID_DATA, result.rc);
    // The MBR, its DLAT probes and IMAGE_MAX_EBRS EBRs at most.
    EXPECT_LE(machine.cReads, 1 + 3 + IMAGE_MAX_EBRS);
}

TEST(BrokenTables, AFailedReadIsReportedWithItsCode)
{
    fixture::TempDir dir;
    std::string path = dir / "disk.img";
    Layout layout = WriteDisk(path, 16, kThreeLogicals, false);
    Machine machine({path});
    // The EBR of partition 6, sector 6363. The MBR and the first EBR read well, so the failure
    // comes in the middle of the chain.
    machine.failLba = layout.tables[2].lba;
    ReadResult result = ReadMachine(machine);
    EXPECT_EQ((APIRET)ERROR_READ_FAULT, result.rc);
    EXPECT_EQ("disk 1: sector " + std::to_string(layout.tables[2].lba) +
                  " cannot be read (error 30)",
              result.reason);
}

// The second disk's fault names the second disk, and the first disk's partitions are not kept.
TEST(BrokenTables, TheReasonNamesTheDisk)
{
    fixture::TempDir dir;
    WriteDisk(dir / "a.img", 16, {"p,06,1"}, false);
    // The second primary starts at 2142 and ends at 18526 on a disk of 8192 sectors. The first one
    // fits, so the reason has to get both the disk and the partition right.
    WriteDisk(dir / "b.img", 4, {"p,06,1", "p,06,8"}, false);
    Machine machine({dir / "a.img", dir / "b.img"});
    ReadResult result = ReadMachine(machine);
    EXPECT_EQ((APIRET)ERROR_INVALID_DATA, result.rc);
    EXPECT_NE(std::string::npos, result.reason.find("disk 2 partition 2 ends past the end"))
        << result.reason;
}

TEST(BrokenTables, ShortReasonBufferStaysTerminated)
{
    fixture::TempDir dir;
    WriteDisk(dir / "disk.img", 4, {"p,06,8"}, false);
    Machine machine({dir / "disk.img"});
    IMAGEPART parts[4];
    ULONG cParts = 0;
    char szReason[12];
    // Filled with 'x', so a terminator found later must have been written by the reader.
    memset(szReason, 'x', sizeof szReason);
    EXPECT_EQ((APIRET)ERROR_INVALID_DATA,
              ImageReadPartitions(1, machine.sizes.data(), ReadFileSectors, &machine, parts, 4,
                                  &cParts, szReason, sizeof szReason));
    // Eleven characters and the terminator fill the 12 bytes exactly.
    EXPECT_STREQ("disk 1 part", szReason);
    EXPECT_EQ(0u, cParts);
}

// ImageFindLetter: the partition with the letter, or an error naming the candidates.
IMAGEPART Part(ULONG iDisk, ULONG ulNumber, CHAR chLetter)
{
    IMAGEPART part;
    // Clears the fields that are not set here; the cases below depend on disk, number and letter.
    memset(&part, 0, sizeof part);
    part.iDisk = iDisk;
    part.ulNumber = ulNumber;
    part.bType = 0x07;
    part.chLetter = chLetter;
    return part;
}

struct FindCase {
    const char *name;
    std::vector<IMAGEPART> parts;
    CHAR chLetter;
    APIRET rc;
    // The index expected in parts. It is compared on success alone, so the error cases carry 0.
    ULONG iPart;
    const char *reason;
};

void PrintTo(const FindCase &c, std::ostream *os)
{
    *os << c.name;
}

class FindLetter : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindLetter, FindsThePartitionOrNamesTheCandidates)
{
    const FindCase &c = GetParam();
    ULONG iPart = 99;
    // Success has to empty the reason, not just leave it: the expected text is then "", which
    // "unchanged" would fail.
    char szReason[256] = "unchanged";
    APIRET rc = ImageFindLetter(c.parts.data(), (ULONG)c.parts.size(), c.chLetter, &iPart, szReason,
                                sizeof szReason);
    EXPECT_EQ(c.rc, rc);
    if (rc == NO_ERROR) {
        EXPECT_EQ(c.iPart, iPart);
    }
    EXPECT_STREQ(c.reason, szReason);
}

// Partitions count by place in the list, so "Found" expects 1 for D, not the partition's number 5.
// Letters match in either case and the reason shows them in upper case. With no match it lists the
// letters there are, leaving out partitions without one; with several it names each holder. A
// control byte is shown as '?', so the reason stays printable.
const FindCase kFindCases[] = {
    {"Found", {Part(0, 1, 'C'), Part(0, 5, 'D'), Part(1, 1, 'E')}, 'D', NO_ERROR, 1, ""},
    {"LowerCase", {Part(0, 1, 'C'), Part(1, 6, 'E')}, 'e', NO_ERROR, 1, ""},
    {"None",
     {Part(0, 1, 'C'), Part(0, 2, 0), Part(1, 5, 'E')},
     'D',
     ERROR_INVALID_DRIVE,
     0,
     "no partition has the letter D: (C: is disk 1 partition 1, E: is disk 2 partition 5)"},
    {"NoneWithoutLetters",
     {Part(0, 1, 0)},
     'C',
     ERROR_INVALID_DRIVE,
     0,
     "no partition has the letter C: (no partition has a letter)"},
    {"NoPartitions",
     {},
     'C',
     ERROR_INVALID_DRIVE,
     0,
     "no partition has the letter C: (no partition has a letter)"},
    {"Two",
     {Part(0, 1, 'C'), Part(0, 5, 'D'), Part(1, 1, 'C')},
     'C',
     ERROR_INVALID_DATA,
     0,
     "two partitions have the letter C: disk 1 partition 1 and disk 2 partition 1"},
    {"Three",
     {Part(0, 1, 'C'), Part(1, 1, 'C'), Part(2, 7, 'C')},
     'c',
     ERROR_INVALID_DATA,
     0,
     "3 partitions have the letter C: disk 1 partition 1, disk 2 partition 1 and disk 3 "
     "partition 7"},
    {"NotALetter", {Part(0, 1, 'C')}, '1', ERROR_INVALID_PARAMETER, 0, "not a drive letter: 1"},
    {"ControlByte", {Part(0, 1, 'C')}, '\x1b', ERROR_INVALID_PARAMETER, 0, "not a drive letter: ?"},
};

INSTANTIATE_TEST_SUITE_P(Letters, FindLetter, ::testing::ValuesIn(kFindCases),
                         [](const ::testing::TestParamInfo<FindCase> &info) {
                             return std::string(info.param.name);
                         });

// Both steps on real disks: two DLAT disks that record C: for their first partitions.
TEST(FindLetter, LetterRecordedTwiceOnTwoDisks)
{
    fixture::TempDir dir;
    std::string printed;
    // The tool is run once per disk, so neither disk knows that the other records C: too; the
    // clash appears when they are read as one machine.
    ASSERT_NO_FATAL_FAILURE(
        Os2disk({"--dlat", dir / "a.img", "32", "p,07,8,C", "p,06,8,D"}, &printed));
    ASSERT_NO_FATAL_FAILURE(Os2disk({"--dlat", dir / "b.img", "32", "p,07,8,C"}, &printed));
    Machine machine({dir / "a.img", dir / "b.img"});
    ReadResult result = ReadMachine(machine);
    ASSERT_EQ(NO_ERROR, result.rc) << result.reason;
    ULONG iPart = 0;
    char szReason[256];
    EXPECT_EQ((APIRET)ERROR_INVALID_DATA,
              ImageFindLetter(result.parts.data(), (ULONG)result.parts.size(), 'C', &iPart,
                              szReason, sizeof szReason));
    EXPECT_STREQ("two partitions have the letter C: disk 1 partition 1 and disk 2 partition 1",
                 szReason);
    // The doubled C: spoils only itself. D: is still found, at index 1 of C, D, C.
    EXPECT_EQ(NO_ERROR, ImageFindLetter(result.parts.data(), (ULONG)result.parts.size(), 'D',
                                        &iPart, szReason, sizeof szReason));
    EXPECT_EQ(1u, iPart);
}

} // namespace
