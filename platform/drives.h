/*
** Mapping of OS/2 paths to host paths (see os2.h for the rules).
** Internal to the platform layer.
*/
#ifndef PLATFORM_DRIVES_H
#define PLATFORM_DRIVES_H

#include <stddef.h>

#include "os2def.h"

/*
** Resolves the OS/2 path pszOs2 into szHost (cbHost bytes).  Every
** directory on the way must exist.  The last component must exist too
** unless fMayBeNew, in which case a missing one keeps its name as given and
** *pfExists says which it was.  Returns NO_ERROR, ERROR_INVALID_DRIVE,
** ERROR_PATH_NOT_FOUND, ERROR_OPEN_FAILED (last component missing or
** ambiguous) or ERROR_FILENAME_EXCED_RANGE.
*/
APIRET ResolveOs2Path(PCSZ pszOs2, char *szHost, size_t cbHost, bool fMayBeNew, bool *pfExists);

#endif /* PLATFORM_DRIVES_H */
