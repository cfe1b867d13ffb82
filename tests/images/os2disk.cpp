/* os2disk: makes a raw disk image partitioned as OS/2 and DOS fdisk lay a
 * disk out (512-byte sectors, 255 heads x 63 sectors, partitions on track
 * and cylinder boundaries), with primary partitions, one extended
 * partition holding the logical ones, and on request the OS/2 LVM drive
 * letter assignment tables (DLAT) beside the MBR and each EBR.  Prints
 * where each partition that holds a file system lies, for the tests that
 * put one there.  Options for broken disks: a partition past the end, a
 * file cut short. */
#include "diskbytes.h"

#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <sys/stat.h>

#define HEADS 255
#define SECTORS_PER_TRACK 63
#define CYLINDER_SECTORS ((uint64_t)HEADS * SECTORS_PER_TRACK)
#define SECTORS_PER_MIB 2048
#define MAX_PARTS 64
#define NAME_BYTES 20 /* disk, volume and partition names in a DLAT */
#define TYPE_EXTENDED 0x05

/* The MBR and EBR partition table: four entries of 16 bytes at 0x1BE. */
#define TABLE_OFFSET 0x1BE
#define ENTRY_BYTES 16

/* The DLAT sector: its header, then four entries of 60 bytes at 0x3C, one
 * per entry of the partition table beside it, in the same order. */
#define DLA_SIGNATURE1 0x424D5202u
#define DLA_SIGNATURE2 0x44464D50u
#define DLA_OFF_SIG1 0x00
#define DLA_OFF_SIG2 0x04
#define DLA_OFF_CRC 0x08
#define DLA_OFF_DISK_SERIAL 0x0C
#define DLA_OFF_BOOT_SERIAL 0x10
#define DLA_OFF_INSTALL_FLAGS 0x14
#define DLA_OFF_CYLINDERS 0x18
#define DLA_OFF_HEADS 0x1C
#define DLA_OFF_SECTORS 0x20
#define DLA_OFF_DISK_NAME 0x24
#define DLA_OFF_REBOOT 0x38
#define DLA_OFF_ENTRIES 0x3C
#define DLA_ENTRY_BYTES 60
#define DLE_OFF_VOLUME_SERIAL 0x00
#define DLE_OFF_PART_SERIAL 0x04
#define DLE_OFF_SIZE 0x08
#define DLE_OFF_START 0x0C
#define DLE_OFF_ON_BM_MENU 0x10
#define DLE_OFF_INSTALLABLE 0x11
#define DLE_OFF_LETTER 0x12
#define DLE_OFF_VOLUME_NAME 0x14
#define DLE_OFF_PART_NAME 0x28

typedef struct {
    bool fLogical;
    bool fActive;
    unsigned char bType;
    uint64_t cMib;
    char chLetter; /* '\0': none */
    char szVolume[NAME_BYTES + 1];
    char szPartName[NAME_BYTES + 1];
    uint64_t ulTable; /* sector of the MBR or EBR that describes it */
    uint64_t ulStart; /* first sector of its data */
    uint64_t cSectors;
    int iSlot;   /* entry of the MBR for a primary */
    int iNumber; /* as Linux numbers it */
} PART;

typedef struct {
    const char *pszImage;
    uint64_t cDiskSectors;
    bool fDlat;
    bool fPastEnd;
    bool fTruncate;
    uint64_t cTruncateMib;
    uint32_t ulDiskSerial;
    uint32_t ulBootSerial;
    char szDiskName[NAME_BYTES + 1];
    PART aPart[MAX_PARTS];
    int cPart;
    uint64_t ulExtStart, ulExtEnd; /* the extended partition, if any logical */
    int iExtSlot;
} DISK;

static const char *pszProg = "os2disk";

static int Usage(void)
{
    fprintf(stderr, "Try '%s --help' for more information.\n", pszProg);
    return 2;
}

static void Help(void)
{
    printf("Usage: %s [OPTION]... IMAGE DISK_MIB PART...\n"
           "Makes IMAGE a raw disk of DISK_MIB MiB partitioned as OS/2 does (512-byte sectors,\n"
           "255 heads, 63 sectors a track) and prints, per partition that holds a file system,\n"
           "its Linux number, first byte and size in bytes.\n"
           "PART is KIND,TYPE,MIB[,LETTER[,VOLUME[,PARTNAME]]]: KIND p (primary) or l (logical),\n"
           "with a for the active one (pa); TYPE the partition type in hex; LETTER a drive\n"
           "letter or - for none.\n"
           "  --dlat             write the OS/2 LVM drive letter tables\n"
           "  --disk-name=NAME   the disk's name in them\n"
           "  --serial=HEX       the disk's serial number in them\n"
           "  --boot-serial=HEX  the boot disk's serial number in them (default: --serial)\n"
           "  --allow-past-end   a partition may pass the end of the disk\n"
           "  --truncate=MIB     cut the image to MIB MiB when it is written\n",
           pszProg);
}

/* FNV-1a of a string, never 0: a serial number that stays the same for
 * the same image name. */
static uint32_t NameSerial(const char *psz)
{
    uint32_t ul = 2166136261u;
    for (; *psz; psz++)
        ul = (ul ^ (unsigned char)*psz) * 16777619u;
    return ul ? ul : 1;
}

static int ParseHex32(const char *psz, uint32_t *pul)
{
    if (*psz == '\0')
        return -1;
    errno = 0;
    char *pszEnd;
    unsigned long ul = strtoul(psz, &pszEnd, 16);
    if (errno != 0 || *pszEnd != '\0' || ul > 0xFFFFFFFFul)
        return -1;
    *pul = (uint32_t)ul;
    return 0;
}

static int CopyName(char *pszTo, const char *pch, size_t cch)
{
    if (cch > NAME_BYTES)
        return -1;
    memcpy(pszTo, pch, cch);
    pszTo[cch] = '\0';
    return 0;
}

/* One PART argument into *pPart; 0, or -1 after telling why. */
static int ParsePart(const char *pszArg, PART *pPart)
{
    const char *apchField[6];
    size_t acchField[6];
    int cField = 0;
    const char *pch = pszArg;
    for (;;) {
        const char *pchComma = strchr(pch, ',');
        size_t cch = pchComma ? (size_t)(pchComma - pch) : strlen(pch);
        if (cField == 6)
            goto bad;
        apchField[cField] = pch;
        acchField[cField++] = cch;
        if (!pchComma)
            break;
        pch = pchComma + 1;
    }
    if (cField < 3)
        goto bad;
    memset(pPart, 0, sizeof(*pPart));
    if (acchField[0] < 1 || acchField[0] > 2 || (apchField[0][0] != 'p' && apchField[0][0] != 'l'))
        goto bad;
    pPart->fLogical = apchField[0][0] == 'l';
    if (acchField[0] == 2) {
        if (apchField[0][1] != 'a')
            goto bad;
        pPart->fActive = true;
    }
    {
        char szNum[24];
        unsigned long ul;
        char *pszEnd;
        if (acchField[1] < 1 || acchField[1] > 2)
            goto bad;
        memcpy(szNum, apchField[1], acchField[1]);
        szNum[acchField[1]] = '\0';
        ul = strtoul(szNum, &pszEnd, 16);
        if (*pszEnd != '\0' || szNum[0] == '-' || szNum[0] == '+' || ul == 0 || ul == TYPE_EXTENDED)
            goto bad;
        pPart->bType = (unsigned char)ul;
        if (acchField[2] < 1 || acchField[2] >= sizeof(szNum))
            goto bad;
        memcpy(szNum, apchField[2], acchField[2]);
        szNum[acchField[2]] = '\0';
        if (ParseCount(szNum, &pPart->cMib) != 0 || pPart->cMib == 0 ||
            pPart->cMib > 0xFFFFFFFFull / SECTORS_PER_MIB)
            goto bad;
    }
    if (cField > 3) {
        char ch = acchField[3] == 1 ? apchField[3][0] : '\0';
        if (ch >= 'a' && ch <= 'z')
            ch = (char)(ch - 'a' + 'A');
        if (!((ch >= 'A' && ch <= 'Z') || ch == '-'))
            goto bad;
        pPart->chLetter = ch == '-' ? '\0' : ch;
    }
    if (cField > 4 && CopyName(pPart->szVolume, apchField[4], acchField[4]) != 0)
        goto bad;
    if (cField > 5 && CopyName(pPart->szPartName, apchField[5], acchField[5]) != 0)
        goto bad;
    return 0;
bad:
    fprintf(stderr,
            "%s: '%s': not a partition (KIND,TYPE,MIB[,LETTER[,VOLUME[,PARTNAME]]], names of at "
            "most %d bytes)\n",
            pszProg, pszArg, NAME_BYTES);
    return -1;
}

static uint64_t RoundUpCylinder(uint64_t ul)
{
    return (ul + CYLINDER_SECTORS - 1) / CYLINDER_SECTORS * CYLINDER_SECTORS;
}

/* Places the partitions on the disk in the order given, and numbers them:
 * the first primary at sector 63, each further primary at a cylinder; an
 * EBR at a cylinder (or at sector 63 where nothing precedes it) with its
 * logical one track later; each partition ending at a cylinder, shortened
 * to the disk's last whole cylinder where it would end past it. */
static int Layout(DISK *pDisk)
{
    uint64_t cWholeEnd = pDisk->cDiskSectors / CYLINDER_SECTORS * CYLINDER_SECTORS;
    uint64_t ulCursor = 0;
    int cPrimary = 0, cLogical = 0;
    bool fLogicalsDone = false;
    for (int i = 0; i < pDisk->cPart; i++) {
        PART *pPart = &pDisk->aPart[i];
        uint64_t ulRegion = ulCursor;
        if (pPart->fLogical) {
            if (fLogicalsDone) {
                fprintf(stderr, "%s: the logical partitions must follow each other\n", pszProg);
                return -1;
            }
            if (ulRegion == 0)
                ulRegion = SECTORS_PER_TRACK;
            if (cLogical == 0)
                pDisk->ulExtStart = ulRegion;
            pPart->ulTable = ulRegion;
            pPart->ulStart = ulRegion + SECTORS_PER_TRACK;
            pPart->iNumber = 5 + cLogical++;
        } else {
            if (cLogical > 0)
                fLogicalsDone = true;
            pPart->ulTable = 0;
            pPart->ulStart = ulRegion == 0 ? SECTORS_PER_TRACK : ulRegion;
            pPart->iSlot = cPrimary++;
        }
        uint64_t cWant = pPart->cMib * SECTORS_PER_MIB;
        uint64_t ulEnd = RoundUpCylinder(pPart->ulStart + cWant);
        if (pPart->ulStart + cWant > pDisk->cDiskSectors) {
            if (!pDisk->fPastEnd) {
                fprintf(stderr,
                        "%s: partition %d (%llu MiB) passes the end of the disk "
                        "(--allow-past-end to make it so)\n",
                        pszProg, i + 1, (unsigned long long)pPart->cMib);
                return -1;
            }
        } else if (ulEnd > cWholeEnd) {
            ulEnd = cWholeEnd > pPart->ulStart ? cWholeEnd : pDisk->cDiskSectors;
        }
        if (ulEnd - pPart->ulStart > 0xFFFFFFFFull) {
            fprintf(stderr, "%s: partition %d is too large for a partition table\n", pszProg,
                    i + 1);
            return -1;
        }
        pPart->cSectors = ulEnd - pPart->ulStart;
        ulCursor = ulEnd;
        if (pPart->fLogical)
            pDisk->ulExtEnd = ulEnd;
    }
    if (cPrimary + (cLogical > 0 ? 1 : 0) > 4) {
        fprintf(stderr, "%s: more than four primary partitions (the extended one counts)\n",
                pszProg);
        return -1;
    }
    pDisk->iExtSlot = cLogical > 0 ? cPrimary : -1;
    for (int i = 0; i < pDisk->cPart; i++)
        if (!pDisk->aPart[i].fLogical)
            pDisk->aPart[i].iNumber = pDisk->aPart[i].iSlot + 1;
    return 0;
}

/* The cylinder, head and sector of an LBA as a table entry holds them;
 * past cylinder 1023 the entry holds the largest one, as fdisk writes. */
static void PutChs(unsigned char *pb, uint64_t ulLba)
{
    uint64_t ulCyl = ulLba / CYLINDER_SECTORS;
    unsigned uHead = (unsigned)(ulLba / SECTORS_PER_TRACK % HEADS);
    unsigned uSector = (unsigned)(ulLba % SECTORS_PER_TRACK) + 1;
    if (ulCyl > 1023) {
        ulCyl = 1023;
        uHead = HEADS - 1;
        uSector = SECTORS_PER_TRACK;
    }
    pb[0] = (unsigned char)uHead;
    pb[1] = (unsigned char)(uSector | ((ulCyl >> 2) & 0xC0));
    pb[2] = (unsigned char)(ulCyl & 0xFF);
}

static void PutEntry(unsigned char *pbSector, int iSlot, bool fActive, unsigned char bType,
                     uint64_t ulStart, uint64_t cSectors, uint64_t ulBase)
{
    unsigned char *pb = pbSector + TABLE_OFFSET + iSlot * ENTRY_BYTES;
    pb[0] = fActive ? 0x80 : 0x00;
    PutChs(pb + 1, ulStart);
    pb[4] = bType;
    PutChs(pb + 5, ulStart + cSectors - 1);
    PutU32(pb + 8, (uint32_t)(ulStart - ulBase));
    PutU32(pb + 12, (uint32_t)cSectors);
}

/* CRC-32 (reflected polynomial 0xEDB88320, started at 0xFFFFFFFF, not
 * inverted at the end), as OS/2 LVM sums a DLAT sector with its CRC field
 * zero. */
static uint32_t DlatCrc(const unsigned char *pb, size_t cb)
{
    uint32_t ul = 0xFFFFFFFFu;
    for (size_t i = 0; i < cb; i++) {
        ul ^= pb[i];
        for (int iBit = 0; iBit < 8; iBit++)
            ul = (ul >> 1) ^ (0xEDB88320u & (0u - (ul & 1u)));
    }
    return ul;
}

static void DlatHeader(const DISK *pDisk, unsigned char *pb)
{
    memset(pb, 0, SECTOR_BYTES);
    PutU32(pb + DLA_OFF_SIG1, DLA_SIGNATURE1);
    PutU32(pb + DLA_OFF_SIG2, DLA_SIGNATURE2);
    PutU32(pb + DLA_OFF_DISK_SERIAL, pDisk->ulDiskSerial);
    PutU32(pb + DLA_OFF_BOOT_SERIAL, pDisk->ulBootSerial);
    PutU32(pb + DLA_OFF_INSTALL_FLAGS, 0);
    PutU32(pb + DLA_OFF_CYLINDERS, (uint32_t)(pDisk->cDiskSectors / CYLINDER_SECTORS));
    PutU32(pb + DLA_OFF_HEADS, HEADS);
    PutU32(pb + DLA_OFF_SECTORS, SECTORS_PER_TRACK);
    memcpy(pb + DLA_OFF_DISK_NAME, pDisk->szDiskName, strlen(pDisk->szDiskName));
    pb[DLA_OFF_REBOOT] = 0;
}

/* The DLAT entry of a partition: a volume serial number where it belongs to
 * a volume (it has a letter or a volume name), its own serial number, where
 * it lies, its letter, its names.  Not installable, not on a Boot Manager
 * menu: the disk of an installed system without Boot Manager. */
static void DlatEntry(const DISK *pDisk, const PART *pPart, int iEntry, unsigned char *pbSector)
{
    unsigned char *pb = pbSector + DLA_OFF_ENTRIES + iEntry * DLA_ENTRY_BYTES;
    uint32_t ulPartSerial = pDisk->ulDiskSerial + (uint32_t)pPart->iNumber * 0x01010101u;
    bool fVolume = pPart->chLetter != '\0' || pPart->szVolume[0] != '\0';
    PutU32(pb + DLE_OFF_VOLUME_SERIAL, fVolume ? ulPartSerial ^ 0x5A5A0000u : 0);
    PutU32(pb + DLE_OFF_PART_SERIAL, ulPartSerial);
    PutU32(pb + DLE_OFF_SIZE, (uint32_t)pPart->cSectors);
    PutU32(pb + DLE_OFF_START, (uint32_t)pPart->ulStart);
    pb[DLE_OFF_ON_BM_MENU] = 0;
    pb[DLE_OFF_INSTALLABLE] = 0;
    pb[DLE_OFF_LETTER] = (unsigned char)pPart->chLetter;
    memcpy(pb + DLE_OFF_VOLUME_NAME, pPart->szVolume, strlen(pPart->szVolume));
    memcpy(pb + DLE_OFF_PART_NAME, pPart->szPartName, strlen(pPart->szPartName));
}

static void DlatSeal(unsigned char *pb)
{
    PutU32(pb + DLA_OFF_CRC, 0);
    PutU32(pb + DLA_OFF_CRC, DlatCrc(pb, SECTOR_BYTES));
}

static int WriteSector(int fd, const DISK *pDisk, const unsigned char *pb, uint64_t ulLba)
{
    if (WriteAt(fd, pb, SECTOR_BYTES, ulLba * SECTOR_BYTES) != 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, pDisk->pszImage, strerror(errno));
        return -1;
    }
    return 0;
}

/* The MBR with its DLAT, then each EBR with its DLAT, in chain order. */
static int WriteTables(int fd, const DISK *pDisk)
{
    unsigned char abMbr[SECTOR_BYTES], abDlat[SECTOR_BYTES];
    memset(abMbr, 0, sizeof(abMbr));
    PutU32(abMbr + 0x1B8, pDisk->ulDiskSerial); /* the disk signature */
    abMbr[510] = 0x55;
    abMbr[511] = 0xAA;
    DlatHeader(pDisk, abDlat);
    for (int i = 0; i < pDisk->cPart; i++) {
        const PART *pPart = &pDisk->aPart[i];
        if (pPart->fLogical)
            continue;
        PutEntry(abMbr, pPart->iSlot, pPart->fActive, pPart->bType, pPart->ulStart, pPart->cSectors,
                 0);
        DlatEntry(pDisk, pPart, pPart->iSlot, abDlat);
    }
    if (pDisk->iExtSlot >= 0)
        PutEntry(abMbr, pDisk->iExtSlot, false, TYPE_EXTENDED, pDisk->ulExtStart,
                 pDisk->ulExtEnd - pDisk->ulExtStart, 0);
    if (WriteSector(fd, pDisk, abMbr, 0) != 0)
        return -1;
    DlatSeal(abDlat);
    if (pDisk->fDlat && WriteSector(fd, pDisk, abDlat, SECTORS_PER_TRACK - 1) != 0)
        return -1;
    for (int i = 0; i < pDisk->cPart; i++) {
        const PART *pPart = &pDisk->aPart[i];
        if (!pPart->fLogical)
            continue;
        unsigned char abEbr[SECTOR_BYTES];
        memset(abEbr, 0, sizeof(abEbr));
        abEbr[510] = 0x55;
        abEbr[511] = 0xAA;
        PutEntry(abEbr, 0, pPart->fActive, pPart->bType, pPart->ulStart, pPart->cSectors,
                 pPart->ulTable);
        if (i + 1 < pDisk->cPart && pDisk->aPart[i + 1].fLogical) {
            const PART *pNext = &pDisk->aPart[i + 1];
            PutEntry(abEbr, 1, false, TYPE_EXTENDED, pNext->ulTable,
                     pNext->ulStart + pNext->cSectors - pNext->ulTable, pDisk->ulExtStart);
        }
        if (WriteSector(fd, pDisk, abEbr, pPart->ulTable) != 0)
            return -1;
        DlatHeader(pDisk, abDlat);
        DlatEntry(pDisk, pPart, 0, abDlat);
        DlatSeal(abDlat);
        if (pDisk->fDlat &&
            WriteSector(fd, pDisk, abDlat, pPart->ulTable + SECTORS_PER_TRACK - 1) != 0)
            return -1;
    }
    return 0;
}

static int MakeImage(const DISK *pDisk)
{
    int fd = open(pDisk->pszImage, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, pDisk->pszImage, strerror(errno));
        return -1;
    }
    int rc = 0;
    if (ftruncate(fd, (off_t)(pDisk->cDiskSectors * SECTOR_BYTES)) != 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, pDisk->pszImage, strerror(errno));
        rc = -1;
    }
    if (rc == 0)
        rc = WriteTables(fd, pDisk);
    if (rc == 0 && pDisk->fTruncate &&
        ftruncate(fd, (off_t)(pDisk->cTruncateMib * SECTORS_PER_MIB * SECTOR_BYTES)) != 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, pDisk->pszImage, strerror(errno));
        rc = -1;
    }
    if (close(fd) != 0 && rc == 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, pDisk->pszImage, strerror(errno));
        rc = -1;
    }
    return rc;
}

static void PrintPartitions(const DISK *pDisk)
{
    for (int iNumber = 1; iNumber < 5 + MAX_PARTS; iNumber++)
        for (int i = 0; i < pDisk->cPart; i++)
            if (pDisk->aPart[i].iNumber == iNumber)
                printf("%d %llu %llu\n", iNumber,
                       (unsigned long long)(pDisk->aPart[i].ulStart * SECTOR_BYTES),
                       (unsigned long long)(pDisk->aPart[i].cSectors * SECTOR_BYTES));
}

int main(int argc, char **argv)
{
    static DISK disk;
    static const struct option aOption[] = {{"dlat", no_argument, NULL, 'd'},
                                            {"allow-past-end", no_argument, NULL, 'p'},
                                            {"truncate", required_argument, NULL, 't'},
                                            {"serial", required_argument, NULL, 's'},
                                            {"boot-serial", required_argument, NULL, 'b'},
                                            {"disk-name", required_argument, NULL, 'n'},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    bool fSerial = false, fBootSerial = false;
    int iOpt;
    while ((iOpt = getopt_long(argc, argv, "", aOption, NULL)) != -1) {
        switch (iOpt) {
        case 'd':
            disk.fDlat = true;
            break;
        case 'p':
            disk.fPastEnd = true;
            break;
        case 't':
            if (ParseCount(optarg, &disk.cTruncateMib) != 0) {
                fprintf(stderr, "%s: '%s': not a size in MiB\n", pszProg, optarg);
                return Usage();
            }
            disk.fTruncate = true;
            break;
        case 's':
        case 'b':
            if (ParseHex32(optarg, iOpt == 's' ? &disk.ulDiskSerial : &disk.ulBootSerial) != 0) {
                fprintf(stderr, "%s: '%s': not a serial number in hex\n", pszProg, optarg);
                return Usage();
            }
            (iOpt == 's' ? fSerial : fBootSerial) = true;
            break;
        case 'n':
            if (CopyName(disk.szDiskName, optarg, strlen(optarg)) != 0) {
                fprintf(stderr, "%s: '%s': a disk name has at most %d bytes\n", pszProg, optarg,
                        NAME_BYTES);
                return Usage();
            }
            break;
        case 'h':
            Help();
            return 0;
        default:
            return Usage();
        }
    }
    if (argc - optind < 3) {
        fprintf(stderr, "%s: IMAGE, DISK_MIB and a partition at least are needed\n", pszProg);
        return Usage();
    }
    disk.pszImage = argv[optind];
    uint64_t cDiskMib;
    if (ParseCount(argv[optind + 1], &cDiskMib) != 0 || cDiskMib == 0 ||
        cDiskMib > 0xFFFFFFFFull / SECTORS_PER_MIB) {
        fprintf(stderr, "%s: '%s': not a disk size in MiB\n", pszProg, argv[optind + 1]);
        return Usage();
    }
    disk.cDiskSectors = cDiskMib * SECTORS_PER_MIB;
    if (argc - optind - 2 > MAX_PARTS) {
        fprintf(stderr, "%s: at most %d partitions\n", pszProg, MAX_PARTS);
        return 2;
    }
    for (int i = optind + 2; i < argc; i++)
        if (ParsePart(argv[i], &disk.aPart[disk.cPart++]) != 0)
            return Usage();
    if (!fSerial)
        disk.ulDiskSerial = NameSerial(disk.pszImage);
    if (!fBootSerial)
        disk.ulBootSerial = disk.ulDiskSerial;
    if (disk.szDiskName[0] == '\0')
        strcpy(disk.szDiskName, "[ D1 ]");
    if (Layout(&disk) != 0 || MakeImage(&disk) != 0)
        return 2;
    PrintPartitions(&disk);
    return 0;
}
