/*
** Base types of the OS/2 programming model, as the engine's interface and
** the platform layer use them.  Widths follow OS/2: USHORT is 16 bits and
** ULONG (and so APIRET) is 32 bits, whatever the host's long is.
**
** A caller's own names come first.  Each type and each macro below is
** defined only where no macro of its name exists yet, so a program that
** has its own TRUE, FALSE, VOID or result codes keeps them.  A type that the
** caller's headers give as a typedef is announced by a macro of the same
** name that stands for itself, before this header is included:
**
**     typedef int BOOL;
**     #define BOOL BOOL
**     #include <csys/csys.h>
**
** After the OS/2 headers themselves, which define the whole set, define
** CSYS_OS2_TYPES_GIVEN instead: then none of the types below is defined
** here (the macros still each by its name).  NULL is not defined here; it
** comes from the C library's headers.  The interface of csys.h takes CHAR,
** USHORT, PSZ, PCSZ and VOID: where the caller's definitions replace
** these, they must be types of the same width and signedness.
*/
#ifndef CSYS_OS2DEF_H
#define CSYS_OS2DEF_H

#include <stdint.h>

#ifndef CSYS_OS2_TYPES_GIVEN
#ifndef CHAR
typedef char CHAR;
#endif
#ifndef UCHAR
typedef unsigned char UCHAR;
#endif
#ifndef SHORT
typedef short SHORT;
#endif
#ifndef USHORT
typedef uint16_t USHORT;
#endif
#ifndef LONG
typedef int32_t LONG;
#endif
#ifndef ULONG
typedef uint32_t ULONG;
#endif
#ifndef BOOL
typedef ULONG BOOL;
#endif
#ifndef VOID
typedef void VOID;
#endif

#ifndef PCHAR
typedef CHAR *PCHAR;
#endif
#ifndef PCH
typedef CHAR *PCH;
#endif
#ifndef PSZ
typedef CHAR *PSZ;
#endif
#ifndef PCSZ
typedef const CHAR *PCSZ;
#endif
#ifndef PUSHORT
typedef USHORT *PUSHORT;
#endif
#ifndef PULONG
typedef ULONG *PULONG;
#endif
#ifndef PVOID
typedef VOID *PVOID;
#endif

#ifndef APIRET
typedef ULONG APIRET;
#endif
#ifndef HFILE
typedef ULONG HFILE;
#endif
#ifndef PHFILE
typedef HFILE *PHFILE;
#endif
#endif /* CSYS_OS2_TYPES_GIVEN */

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Result codes. */
#ifndef NO_ERROR
#define NO_ERROR 0
#endif
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2
#endif
#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3
#endif
#ifndef ERROR_TOO_MANY_OPEN_FILES
#define ERROR_TOO_MANY_OPEN_FILES 4
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6
#endif
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8
#endif
#ifndef ERROR_INVALID_DRIVE
#define ERROR_INVALID_DRIVE 15
#endif
#ifndef ERROR_WRITE_PROTECT
#define ERROR_WRITE_PROTECT 19
#endif
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29
#endif
#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32
#endif
#ifndef ERROR_LOCK_VIOLATION
#define ERROR_LOCK_VIOLATION 33
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87
#endif
#ifndef ERROR_OPEN_FAILED
#define ERROR_OPEN_FAILED 110
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112
#endif
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124
#endif
#ifndef ERROR_ENVVAR_NOT_FOUND
#define ERROR_ENVVAR_NOT_FOUND 203
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206
#endif

#endif /* CSYS_OS2DEF_H */
