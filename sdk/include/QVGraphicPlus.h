/* QVGraphicPlus: the graphics extension library. Icons from icon files, from any image the
 * graphics library reads (QVGraphic.h), and from program and library files, and their script
 * objects.
 *
 * An icon is a reference-counted image of 0xAARRGGBB pixels (straight alpha). The loaders are
 * thread-safe (no shared state) and survive any bytes; the counts are atomic.
 *
 * Width and height: a loader returns an icon of exactly width x height pixels, scaled (nearest
 * pixel) from the image it chose when the sizes differ. When width or height is 0 or less the
 * chosen image keeps its own size. A width or height over QVGP_MAX_ICON_SIDE gives null.
 *
 * Choice of image in an icon file (.ico: PNG and DIB images): the one whose size is nearest to
 * width x height (the least |w - width| + |h - height|; on a tie the larger, then the one with
 * more bits a pixel, then the first); without a size, the largest. The directory's sizes are
 * used for the choice; when the chosen image does not decode, the next nearest is tried.
 *
 * Icon of a program or library file: on this platform a file carries its icon as an icon block
 * at its end (before its version block, if it has one); tools/qv_stamp_version --icon writes
 * it. The block holds an .ico file:
 *   the .ico bytes (n), then a 20-byte trailer, little-endian:
 *   8 bytes "QVICONB1", u32 n, u32 FNV-1a hash of the .ico bytes, 4 bytes "QVIE".
 */
#ifndef QV_SDK_QVGRAPHICPLUS_H
#define QV_SDK_QVGRAPHICPLUS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QVGP_API __declspec(dllimport)
#define QVGP_CALL __stdcall
#else
#define QVGP_API __attribute__((visibility("default")))
#define QVGP_CALL
#endif

struct lua_State;

#define QVGP_MAX_ICON_SIDE 1024

typedef struct QVGP_ICON_OBJ* QVGP_ICON;

/* An .ico file (told by its content). Null when missing, not an icon file, or damaged. */
QVGP_API QVGP_ICON QVGP_CALL QVGP_LoadIconFromFile(const char16_t* path, int32_t width, int32_t height);
/* Any image the stand-ins read: an .ico file, a PNG or a .bmp file (told by the content, not by
 * the name), scaled to width x height. */
QVGP_API QVGP_ICON QVGP_CALL QVGP_LoadIconFromFileExt(const char16_t* path, int32_t width, int32_t height);
/* The icon block of a program or library file; null when it has none or it is damaged. */
QVGP_API QVGP_ICON QVGP_CALL QVGP_LoadIconFromModuleFile(const char16_t* path, int32_t width, int32_t height);
/* As QVGP_LoadIconFromFile and QVGP_LoadIconFromFileExt, from the file's bytes in memory. */
QVGP_API QVGP_ICON QVGP_CALL QVGP_LoadIconFromMemory(const void* data, size_t size, int32_t width,
                                                     int32_t height);
QVGP_API QVGP_ICON QVGP_CALL QVGP_LoadIconFromMemoryExt(const void* data, size_t size, int32_t width,
                                                        int32_t height);

/* Reference counting: each returns the count after the call; 0 for a null icon. */
QVGP_API int32_t QVGP_CALL QVGP_AddRefIcon(QVGP_ICON icon);
QVGP_API int32_t QVGP_CALL QVGP_ReleaseIcon(QVGP_ICON icon);

/* 0 with the size set; -1 for a null icon or pointer. */
QVGP_API int QVGP_CALL QVGP_GetIconSize(QVGP_ICON icon, int32_t* width, int32_t* height);
/* The pixel at (x, y) from the top left as 0xAARRGGBB: 0 with *argb set; -1 outside. */
QVGP_API int QVGP_CALL QVGP_GetIconPixel(QVGP_ICON icon, int32_t x, int32_t y, uint32_t* argb);

/* Pushes a script object of class "QVGP.Icon" that holds its own reference on the icon (the
 * caller keeps and releases its own); the collector releases it. Its methods:
 *   icon:GetSize()       width, height
 *   icon:GetPixel(x, y)  0xAARRGGBB as a number, nil outside the icon
 * A null icon pushes nil. Returns 1 (one value pushed). Call it on the thread of `L`. */
QVGP_API int QVGP_CALL QVGP_PushIcon(struct lua_State* L, QVGP_ICON icon);

#ifdef __cplusplus
}
#endif

#endif
