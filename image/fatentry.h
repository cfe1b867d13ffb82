/*
** The short directory entry of a file on a FAT12, FAT16 or FAT32 volume,
** found by its path from the volume's own structures: the boot sector's
** BIOS parameter block, the FAT, the root directory (a fixed region on
** FAT12 and FAT16, a cluster chain on FAT32) and the cluster chains of the
** directories on the way.  This is where FAT keeps what Linux's vfat
** driver does not carry when a file is replaced by a rename: the hidden,
** system and archive bits and the creation date and time.
**
** Platform-free, as letters.h: the bytes come through the caller's read
** function, so the same code serves a partition inside a disk image and a
** test's volume file.  The bytes of a volume are untrusted: the parameter
** block is checked before it is used, every cluster number is checked
** against the volume's clusters, and the work is bounded (a directory is
** read up to IMAGE_FAT_MAX_DIR_ENTRIES entries, FAT's own limit, and so
** a chain that loops ends there) whatever the volume says.
*/
#ifndef IMAGE_FATENTRY_H
#define IMAGE_FATENTRY_H

#include "letters.h"
#include "os2def.h"

#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50
#endif

#define IMAGE_FAT_CB_ENTRY 32
#define IMAGE_FAT_MAX_READ 65536        /* bytes asked of the read function at once */
#define IMAGE_FAT_MAX_DIR_ENTRIES 65536 /* entries read of one directory */
#define IMAGE_FAT_OFF_CARRIED 11        /* the bytes ImageFatCarry makes: attributes to */
#define IMAGE_FAT_CB_CARRIED 11         /* the EA handle (the high cluster word of FAT32) */

/* The attribute bits of a directory entry. */
#define IMAGE_FAT_READONLY 0x01
#define IMAGE_FAT_HIDDEN 0x02
#define IMAGE_FAT_SYSTEM 0x04
#define IMAGE_FAT_VOLUME 0x08
#define IMAGE_FAT_DIRECTORY 0x10
#define IMAGE_FAT_ARCHIVE 0x20

/* Reads cb bytes at byte off of the volume into pBuf: off and cb multiples
   of 512, cb at most IMAGE_FAT_MAX_READ; NO_ERROR or a code (a read past
   the end of the volume is an error). */
typedef APIRET (*PFNIMAGEFATREAD)(PVOID pv, ULONGLONG_IMG off, ULONG cb, PVOID pBuf);

typedef struct _IMAGEFATENTRY {
    ULONG ulFatBits;                   /* 12, 16 or 32 */
    ULONGLONG_IMG offEntry;            /* the short entry's first byte, from the volume's start */
    UCHAR abEntry[IMAGE_FAT_CB_ENTRY]; /* the short entry as read */
} IMAGEFATENTRY;

/*
** Finds the short entry of the file pszPath ("/DIR/NAME", '/' between the
** components, as the vfat driver shows them) on the volume of cbVolume
** bytes read through pfnRead.  A component matches an entry's long name
** (its UTF-8 form) or its 8.3 name ("NAME.EXT", the blanks left out),
** ASCII case ignored; the directories on the way must be directories and
** the last component a file (neither a directory nor a volume label).
**
** ERROR_NOT_SUPPORTED: the volume's boot sector holds no FAT parameter
** block (an HPFS or JFS volume, say); ERROR_PATH_NOT_FOUND or
** ERROR_FILE_NOT_FOUND: no such directory or file; ERROR_INVALID_DATA: a
** structure of the volume is broken (a cluster outside the volume, a chain
** ending early or running past the bound), or the path is not one this
** reads (empty components, longer than 255 bytes); a read's own code where
** a read fails.  Each with the reason in pszReason (cbReason bytes, always
** terminated where cbReason > 0).
*/
APIRET ImageFatFindEntry(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume, PCSZ pszPath,
                         IMAGEFATENTRY *pfe, PSZ pszReason, ULONG cbReason);

/*
** Whether a replacement of the file pszPath may be written on the volume:
** checked from the volume's structures before any write, since the vfat
** driver frees the old file's clusters as FAT links them, and a chain
** that runs into another file's frees that file's too.  The volume must
** not be marked dirty (bit 0 of the boot sector's state byte, byte 37, or
** 65 on FAT32, where the extended boot signature 0x28 or 0x29 follows it:
** Linux's vfat driver, as Windows NT's FAT driver, sets it while the volume
** is mounted for writing and clears it at a clean unmount); and for the
** file and each directory on its path (the FAT32 root's chain too), the
** cluster chain its entry gives must start and stay inside the volume,
** pass no cluster the FAT marks free or bad, not loop, have as many
** clusters as a file's size takes (none for an empty file; a directory at
** most those of IMAGE_FAT_MAX_DIR_ENTRIES entries), and share no cluster
** with another entry of its directory (each followed as far as its own
** size takes).
**
** NO_ERROR: sound; ERROR_INVALID_DATA: the volume is damaged, the reason
** (which names the entry and the cluster) in pszReason; ERROR_NOT_SUPPORTED:
** not a FAT volume, or one this does not read (clusters above 64 KiB);
** ERROR_INVALID_PARAMETER: a path ImageFatFindEntry does not take; the
** other codes as ImageFatFindEntry's.  Bounded as the walk: each chain by
** its own bound, and the chains of a directory's entries together by the
** volume's clusters.
*/
APIRET ImageFatCheckPath(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume, PCSZ pszPath,
                         PSZ pszReason, ULONG cbReason);

/* The first cluster and the size an entry records. */
ULONG ImageFatFirstCluster(const IMAGEFATENTRY *pfe);
ULONG ImageFatFileSize(const IMAGEFATENTRY *pfe);

/*
** Whether pfeNew can be the entry of the file of cbNew bytes that replaced
** the file of pfeOld by a rename over it: the same 8.3 name, a file, of
** cbNew bytes, without clusters exactly when it is empty, and not starting
** at the old file's first cluster (both had their clusters at the rename).
*/
BOOL ImageFatIsReplacement(const IMAGEFATENTRY *pfeOld, const IMAGEFATENTRY *pfeNew, ULONG cbNew);

/*
** The IMAGE_FAT_CB_CARRIED bytes from IMAGE_FAT_OFF_CARRIED (bytes 11 to
** 21 of the entry) that the new entry takes:
**   11     the attributes: the old entry's hidden and system bits, archive
**          set (the file was written, and OS/2 sets it then), read-only and
**          the rest as the new entry has them (the vfat driver keeps
**          read-only as the file's mode);
**   12     the case byte (where FAT32.IFS flags extended attributes) as the
**          new entry has it;
**   13-17  the old entry's creation time: its 10 ms byte, time and date;
**   18-19  the last access date as the new entry has it;
**   20-21  on FAT12 and FAT16 the old entry's handle of its extended
**          attributes in "EA DATA. SF", which OS/2 keeps there and the vfat
**          driver clears; on FAT32 the new entry's high cluster word.
*/
VOID ImageFatCarry(const IMAGEFATENTRY *pfeOld, const IMAGEFATENTRY *pfeNew,
                   UCHAR abCarried[IMAGE_FAT_CB_CARRIED]);

/*
** A commit that renames a replacement over a file first writes into the
** replacement's own entry what ImageFatCarry gives it (imgappliance.cpp), so that
** the rename keeps the hidden and system bits and the creation time; the
** rename frees that entry and leaves its bytes, the stash, which holds what
** the vfat driver then clears (the EA handle) until the commit carries it
** over and wipes the stash.  The stash of the live entry pfeLive, made by a
** commit that did not end (its temporary name "CS" + 6 hex digits + ".TMP",
** freed: 0xE5 first; pfeLive's first cluster, not 0, and size): on FAT12
** and FAT16, where the EA handle is kept, in the fixed root directory.
** ImageFatFindStash: NO_ERROR with it in pfeStash, ERROR_FILE_NOT_FOUND
** where there is none (FAT32, a file beneath the root), or a read's code.
*/
BOOL ImageFatIsStashOf(const UCHAR abEntry[IMAGE_FAT_CB_ENTRY], const IMAGEFATENTRY *pfeLive);
APIRET ImageFatFindStash(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume,
                         const IMAGEFATENTRY *pfeLive, IMAGEFATENTRY *pfeStash, PSZ pszReason,
                         ULONG cbReason);

#endif
