// Resolution choice, the resolution's description and the tile table.
#ifndef FPX_FPX_RESOLUTION_H
#define FPX_FPX_RESOLUTION_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/image_lookup.h"
#include "fpx/render_request.h"

// The resolution choices of ImportOptions.resolutionChoice (any other value
// is the full size too).
enum ResolutionChoice { kResolutionSmallest = 0, kResolutionMiddle = 1, kResolutionFull = 2 };
// Chooses resolution number *r for choice and stored (ChosenResolutionNumber)
// and opens its storage; width and height in/out: full size in, estimate
// out. 14 when none is found.
int32_t ChooseResolution(ZavHandle store, int32_t highest, int32_t* width, int32_t* height, int32_t choice,
                         int32_t stored, int32_t* r, ZavHandle* resolution);
// The size search by halvings of the larger side, trying r then r + 1.
int32_t FindResolutionBySize(ZavHandle store, int32_t width, int32_t height, int32_t* r, ZavHandle* resolution);
void ReadResolutionDescription(ZavHandle contents, int32_t r, RenderRequest* request, int32_t* width,
                               int32_t* height);
// Reads the subimage header (stream at 28) and the tile table. 27 when the
// table's memory cannot be had, 14 for a header that cannot be read or holds
// impossible values.
int32_t ReadTileTable(ZavHandle header, RenderRequest* request);

#endif
