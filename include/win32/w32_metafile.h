// Metafile bytes held once, an extension of the POSIX Win32 subset: a
// metafile object can take over a malloc'd block instead of copying it, and a
// host can read a metafile's bytes in place. Not part of Win32; on Windows
// SetEnhMetaFileBits always copies and these calls do not exist.
#ifndef W32_METAFILE_H
#define W32_METAFILE_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Frees a block handed to W32AdoptEnhMetaFileBits (free, for a malloc'd one).
typedef void (*W32FreeBits)(void* block);

// As SetEnhMetaFileBits, but the metafile keeps data itself and calls
// release(data) when it is deleted. The same checks apply (a header record
// whose nBytes lies within bytes; the metafile holds nBytes of them). On
// failure (0) the block stays the caller's.
W32API HENHMETAFILE WINAPI W32AdoptEnhMetaFileBits(UINT bytes, BYTE* data, W32FreeBits release);

// The bytes of an enhanced metafile in place: *data and *bytes are what
// GetEnhMetaFileBits would copy, valid until the metafile is deleted. FALSE
// (and null, 0) for a handle that is not an enhanced metafile.
W32API BOOL WINAPI W32GetEnhMetaFileBitsPointer(HENHMETAFILE metafile, const void** data, UINT* bytes);

#ifdef __cplusplus
}
#endif

#endif
