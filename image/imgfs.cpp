/*
** The calls of imgfs.h: each machine served by one side of the backend
** (imgbackend.h), the appliance in this process or a worker with the
** rights of the images' owner, chosen once when the machine is made; the
** machines numbered here, the sides' own numbers kept behind them.
*/
#include "imgfs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "imgappliance.h"
#include "imgbackend.h"
#include "imgworker.h"

// Turns one numbering of machines, shared by callers, into the pair of a method table and that
// side's own number. ImageMachine fills the slots, and the calls that take a machine number look
// the pair up and go on through its table. An opened file carries its table with it, so commit and
// close never consult the slots. ImageEndAll empties them, after which earlier numbers no longer
// hold.
#define MAX_MACHINES 16 /* of both sides together */

typedef struct _IMAGEMACHINE {
    const IMAGEBACKEND *pb; /* NULL: the slot is free */
    ULONG iInner;           /* the machine as its side numbers it */
} IMAGEMACHINE;

static IMAGEMACHINE aMachine[MAX_MACHINES];

static const IMAGEBACKEND *const apBackend[] = {&ImageApplianceTable, &ImageWorkerTable};

VOID ImageSetReporting(PCSZ pszIdent, BOOL fProgress, BOOL fVerbose)
{
    // The terminal is tested once here, so both sides get the same answer; fVerbose goes on
    // whatever standard error is.
    BOOL fShown = fProgress != FALSE && isatty(2) ? TRUE : FALSE;

    for (const IMAGEBACKEND *pb : apBackend)
        pb->pfnSetReporting(pszIdent, fShown, fVerbose);
}

VOID ImageSetTimeLimit(ULONG cSeconds)
{
    for (const IMAGEBACKEND *pb : apBackend)
        pb->pfnSetTimeLimit(cSeconds);
}

static APIRET NoMachine(PSZ pszReason, ULONG cbReason)
{
    snprintf(pszReason, cbReason, "no such disk image");
    return ERROR_INVALID_HANDLE;
}

APIRET ImageMachine(const IMAGEDISK *aDisk, ULONG cDisks, BOOL fWrite, PULONG piMachine,
                    PSZ pszReason, ULONG cbReason)
{
    const IMAGEBACKEND *pb = &ImageApplianceTable;
    ULONG ulUid = 0, iInner = 0;
    APIRET rc;

    // ImageWorkerOwner is asked only about a disk count within 1 to IMAGE_MAX_DISKS; any other
    // count goes to the appliance's table as it is.
    if (ImageBuiltIn() && cDisks != 0 && cDisks <= IMAGE_MAX_DISKS) {
        rc = ImageWorkerOwner(aDisk, cDisks, &ulUid, pszReason, cbReason);
        if (rc != NO_ERROR)
            return rc;
        if (ulUid != 0)
            pb = &ImageWorkerTable;
    }
    rc = pb->pfnMachine(aDisk, cDisks, fWrite, &iInner, pszReason, cbReason);
    if (rc != NO_ERROR)
        return rc;
    IMAGEMACHINE *pmFree = NULL;
    for (IMAGEMACHINE &m : aMachine) {
        // Both parts must match, as each side counts from 0: the appliance's 0 may sit in slot 0
        // and the worker's 0 in slot 1. Asking again for the same machine gives its old slot, not
        // a second one.
        if (m.pb == pb && m.iInner == iInner) {
            *piMachine = (ULONG)(&m - aMachine);
            return NO_ERROR;
        }
        // The first free slot is only remembered, as a match may still follow.
        if (m.pb == NULL && pmFree == NULL)
            pmFree = &m;
    }
    if (pmFree == NULL) {
        snprintf(pszReason, cbReason, "too many disk images");
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    pmFree->pb = pb;
    pmFree->iInner = iInner;
    *piMachine = (ULONG)(pmFree - aMachine);
    return NO_ERROR;
}

static const IMAGEMACHINE *MachineOf(ULONG iMachine)
{
    // The range is tested before the slot is read, so any ULONG may be passed.
    return iMachine < MAX_MACHINES && aMachine[iMachine].pb != NULL ? &aMachine[iMachine] : NULL;
}

APIRET ImageOpenFile(ULONG iMachine, CHAR chLetter, PCSZ pszPath, BOOL fWrite, IMAGEFILE *pif,
                     PSZ pszReason, ULONG cbReason)
{
    const IMAGEMACHINE *pm = MachineOf(iMachine);

    if (pm == NULL) {
        // Zeroed, the file has a NULL pBackend and no bytes, and ImageCloseFile can still be
        // called on it.
        memset(pif, 0, sizeof *pif);
        return NoMachine(pszReason, cbReason);
    }
    APIRET rc =
        pm->pb->pfnOpenFile(pm->iInner, chLetter, pszPath, fWrite, pif, pszReason, cbReason);
    pif->pBackend = pm->pb; /* also after a failure: its close frees what is left */
    return rc;
}

APIRET ImageCommitFile(IMAGEFILE *pif, const CHAR *pchNew, ULONG cbNew, PCSZ pszBackup,
                       BOOL *pfReplaced, PSZ pszReason, ULONG cbReason)
{
    // NULL is what ImageOpenFile leaves for an unknown machine number; the appliance's table then
    // takes the call.
    const IMAGEBACKEND *pb = pif->pBackend != NULL ? pif->pBackend : &ImageApplianceTable;

    return pb->pfnCommitFile(pif, pchNew, cbNew, pszBackup, pfReplaced, pszReason, cbReason);
}

VOID ImageCloseFile(IMAGEFILE *pif)
{
    const IMAGEBACKEND *pb = pif->pBackend != NULL ? pif->pBackend : &ImageApplianceTable;

    pb->pfnCloseFile(pif);
}

APIRET ImageListDrives(ULONG iMachine, IMAGEDRIVE *aDrive, ULONG cMax, PULONG pcDrives,
                       PSZ pszReason, ULONG cbReason)
{
    const IMAGEMACHINE *pm = MachineOf(iMachine);

    if (pm == NULL) {
        *pcDrives = 0;
        return NoMachine(pszReason, cbReason);
    }
    return pm->pb->pfnListDrives(pm->iInner, aDrive, cMax, pcDrives, pszReason, cbReason);
}

APIRET ImageEndAll(PSZ pszReason, ULONG cbReason)
{
    APIRET rc = NO_ERROR;

    for (const IMAGEBACKEND *pb : apBackend) {
        // A buffer for each side keeps a second failure from overwriting the first one's reason.
        // Both sides are ended even when the first fails, and pszReason is left untouched when
        // neither does.
        char szWhy[IMAGE_CCH_REASON] = "";
        APIRET rcThis = pb->pfnEndAll(szWhy, sizeof szWhy);
        if (rcThis != NO_ERROR && rc == NO_ERROR) { /* the first failure told */
            rc = rcThis;
            snprintf(pszReason, cbReason, "%s", szWhy);
        }
    }
    // Cleared after a failure too, so old numbers get ERROR_INVALID_HANDLE until ImageMachine
    // hands them out anew.
    memset(aMachine, 0, sizeof aMachine);
    return rc;
}
