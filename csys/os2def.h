/*
** Base types of the OS/2 programming model, as the engine's interface and
** the platform layer use them.  Widths follow OS/2: USHORT is 16 bits and
** ULONG (and so APIRET) is 32 bits, whatever the host's long is.
*/
#ifndef CSYS_OS2DEF_H
#define CSYS_OS2DEF_H

#include <stdint.h>

typedef char CHAR;
typedef unsigned char UCHAR;
typedef short SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef ULONG BOOL;
typedef void VOID;

typedef CHAR *PCHAR;
typedef CHAR *PCH;
typedef CHAR *PSZ;
typedef const CHAR *PCSZ;
typedef USHORT *PUSHORT;
typedef ULONG *PULONG;
typedef VOID *PVOID;

typedef ULONG APIRET;
typedef ULONG HFILE;
typedef HFILE *PHFILE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Result codes. */
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DRIVE 15
#define ERROR_WRITE_PROTECT 19
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_INVALID_PARAMETER 87
#define ERROR_OPEN_FAILED 110
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_LEVEL 124
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206

#endif /* CSYS_OS2DEF_H */
