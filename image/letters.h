/*
** Drive letters as OS/2 assigns them, read from the partition tables of a
** machine's disks: the MBR, each extended boot record (EBR) of the chain,
** and the drive letter assignment tables (DLAT) that OS/2 LVM writes in the
** last sector of the track holding each of those tables.
**
** Platform-free: the sectors come through the caller's read function, so
** the same code serves a disk image through any backend, and a test's file.
** The bytes of a disk are untrusted: every table is checked before it is
** used, and the work is bounded (IMAGE_MAX_EBRS extended boot records per
** disk, a few DLAT probes per table) whatever they say.
*/
#ifndef IMAGE_LETTERS_H
#define IMAGE_LETTERS_H

#include "os2def.h"

#ifndef ULONGLONG_IMG
typedef unsigned long long ULONGLONG_IMG;
#define ULONGLONG_IMG ULONGLONG_IMG
#endif

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13
#endif

#define IMAGE_CB_SECTOR 512
#define IMAGE_MAX_PARTS 64
#define IMAGE_MAX_EBRS 256 /* extended boot records followed on one disk */
#define IMAGE_CCH_VOLUME 24

/* Reads cSectors 512-byte sectors at lba of disk iDisk (0-based) into pBuf;
   NO_ERROR, or a code (a read past the end of the disk is an error). */
typedef APIRET (*PFNIMAGEREAD)(PVOID pv, ULONG iDisk, ULONGLONG_IMG lba, ULONG cSectors,
                               PVOID pBuf);

typedef struct _IMAGEPART {
    ULONG iDisk;            /* 0-based, in the order the disks were given */
    ULONG ulNumber;         /* as Linux numbers them: primaries 1-4 by slot, logicals 5... */
    UCHAR bType;            /* the partition type byte */
    BOOL fLogical;          /* a logical partition, in the extended partition */
    BOOL fActive;           /* a primary marked active (boot indicator 0x80) */
    ULONGLONG_IMG offStart; /* bytes from the start of the disk */
    ULONGLONG_IMG cb;       /* bytes */
    CHAR chLetter;          /* 'C'..'Z' upper case, 0: no letter */
    BOOL fFromDlat;         /* the letter is the one the DLAT records */
    BOOL fDiskDlat;         /* its disk carries DLAT records */
    BOOL fDlat;             /* the partition has an entry in its table's DLAT */
    ULONG ulVolumeSerial;   /* the volume's serial number from the DLAT, 0 where none */
    /* The names from the DLAT, "" where none: its bytes up to the first NUL (20 at most), as
       the disk holds them, untrusted (EscapeBytes before they are shown). */
    CHAR szVolume[IMAGE_CCH_VOLUME];
    CHAR szPartition[IMAGE_CCH_VOLUME];
} IMAGEPART;
typedef IMAGEPART *PIMAGEPART;

/*
** Reads the MBR, each EBR and the DLAT sectors of cDisks disks of
** acbDisk[i] bytes through pfnRead and fills aParts (at most cMax) with
** every partition (extended containers and unused entries, type 0 or size 0,
** left out), in disk order then partition number order, each with its drive
** letter as OS/2 assigns it, and *pcParts with their count.  The numbers
** are those Linux gives: an EBR's entry of type 0 that has sectors takes a
** number without being listed, and its third and fourth entries are skipped
** where they do not fit in the extended partition (Linux takes them for
** garbage).
**
** The letters:
**  - A disk carries DLAT records where the DLAT of its MBR has a valid
**    signature and CRC (one with a bad CRC counts as absent).  On such a
**    disk each partition takes the letter its DLAT entry records, whatever
**    its type (a hidden type too: LVM makes a primary that is not the active
**    one of type 0x16, and a volume is hidden to LVM when its entry records
**    no letter); an entry with letter 0, a partition without an entry, or
**    one whose table has no valid DLAT, gets none.
**  - The disks without DLAT records get the letters of the classic order,
**    across all of them in the order given: the first usable primary
**    partition of each disk (its active one where that is usable), then
**    each disk's logical partitions in order, then the remaining usable
**    primaries of each disk.  Usable: a type that
**    OS/2 mounts without LVM (ImageTypeMounted); hidden types, LVM volumes
**    (0x35, which only LVM puts together) and the others get none.
**  - In a machine with both, the letters the DLATs record are taken first;
**    the classic order then gives the disks without DLAT records the
**    lowest letters still free, and last the DLAT entries that ask for a
**    letter chosen at boot ('*') take the lowest letters still free, in
**    disk and partition order.  Past Z: no letter.
**
** Refuses with ERROR_INVALID_DATA and the reason in pszReason (cbReason
** bytes, always terminated where cbReason > 0) a table that is broken: no
** boot signature, a partition past the end of its disk or at its table's
** own sector, a logical partition or EBR outside the extended partition, an
** EBR chain that loops or runs past IMAGE_MAX_EBRS, two extended partitions
** in one table, overlapping partitions; ERROR_BUFFER_OVERFLOW for more than
** cMax partitions; a read's own code where a read fails.
*/
APIRET ImageReadPartitions(ULONG cDisks, const ULONGLONG_IMG *acbDisk, PFNIMAGEREAD pfnRead,
                           PVOID pv, IMAGEPART *aParts, ULONG cMax, PULONG pcParts, PSZ pszReason,
                           ULONG cbReason);

/* The partition that has letter chLetter (either case): NO_ERROR and
   *piPart; none is ERROR_INVALID_DRIVE, two or more ERROR_INVALID_DATA,
   with a reason that names the candidates ("no partition has the letter D:
   (C: is disk 1 partition 1, E: is disk 2 partition 5)", "two partitions
   have the letter C: disk 1 partition 1 and disk 2 partition 1"); a
   chLetter that is not a letter is ERROR_INVALID_PARAMETER.  Disks and
   partitions in reasons count from 1, as Linux numbers partitions. */
APIRET ImageFindLetter(const IMAGEPART *aParts, ULONG cParts, CHAR chLetter, PULONG piPart,
                       PSZ pszReason, ULONG cbReason);

/* TRUE where OS/2 gives a partition of type bType a drive letter when no
   DLAT records say otherwise: the FAT types, HPFS and the installable file
   systems (0x07), FAT32.  Hidden types are not, nor LVM volumes (0x35),
   which have a letter only through their DLAT entries. */
BOOL ImageTypeMounted(UCHAR bType);

/* The CRC of a DLAT sector as LVM computes it: CRC-32 (reflected,
   polynomial 0xEDB88320), starting from 0xFFFFFFFF, not inverted at the
   end, over the 512 bytes with the CRC field taken as zero. */
ULONG ImageDlatCrc(const UCHAR *pbSector);

#endif
