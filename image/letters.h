/*
** Partitions and drive letters of the disks of one machine, as OS/2
** assigns them.  Platform-free: the sectors come through a callback.
*/
#ifndef IMAGE_LETTERS_H
#define IMAGE_LETTERS_H

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long long ULONGLONG_IMG;

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13
#endif

#define IMAGE_MAX_PARTS 64
#define IMAGE_CCH_VOLUME 24

/* Reads cSectors 512-byte sectors at lba of disk iDisk (0-based) into pBuf;
   NO_ERROR, or a code (a read past the end of the disk is an error). */
typedef APIRET (*PFNIMAGEREAD)(PVOID pv, ULONG iDisk, ULONGLONG_IMG lba, ULONG cSectors,
                               PVOID pBuf);

typedef struct _IMAGEPART {
    ULONG iDisk;            /* 0-based, in the order the disks were given */
    ULONG ulNumber;         /* as Linux numbers them: primaries 1-4 by slot, logicals 5... */
    UCHAR bType;            /* the partition type byte */
    BOOL fLogical;
    ULONGLONG_IMG offStart; /* bytes from the start of the disk */
    ULONGLONG_IMG cb;       /* bytes */
    CHAR chLetter;          /* 'C'..'Z' upper case, 0: no letter */
    BOOL fFromDlat;         /* the letter is the one the DLAT records */
    CHAR szVolume[IMAGE_CCH_VOLUME]; /* volume name from the DLAT, "" where none */
} IMAGEPART;

APIRET ImageReadPartitions(ULONG cDisks, const ULONGLONG_IMG *acbDisk, PFNIMAGEREAD pfnRead,
                           PVOID pv, IMAGEPART *aParts, ULONG cMax, PULONG pcParts, PSZ pszReason,
                           ULONG cbReason);

APIRET ImageFindLetter(const IMAGEPART *aParts, ULONG cParts, CHAR chLetter, PULONG piPart,
                       PSZ pszReason, ULONG cbReason);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_LETTERS_H */
