/* QVGraphic: the graphics library. Headless here: it keeps its parameters and reports the
 * state it was asked for, and it reads bitmaps.
 *
 * Bitmaps are reference-counted: a loader returns one reference, QV_AddRefBitmap takes another
 * and QV_ReleaseBitmap gives one back; the last release frees the bitmap. Counting is atomic,
 * so a bitmap may be handed between threads. Every loader is thread-safe (no shared state) and
 * never reads, allocates or writes beyond what the input holds: a file whose header promises
 * more pixels than its data can hold, or more than the limits below, gives null.
 *
 * Pixels are stored top-down, without padding between rows, in the byte order of a Windows DIB:
 *   QV_COLOR_TYPE_ARGB32   4 bytes a pixel: blue, green, red, alpha (straight, not
 *                          premultiplied); an image without alpha reads as opaque (255)
 *   QV_COLOR_TYPE_RGB24    3 bytes a pixel: blue, green, red; alpha is dropped
 * Any other colour type makes a loader return null.
 */
#ifndef QV_SDK_QVGRAPHIC_H
#define QV_SDK_QVGRAPHIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QVG_API __declspec(dllimport)
#define QVG_CALL __stdcall
#else
#define QVG_API __attribute__((visibility("default")))
#define QVG_CALL
#endif

/* Parameter block. The first field selects the render back end (0 = the default one). */
typedef struct QV_GRAPHIC_PARAM {
  uint32_t render_type;
  uint32_t color_depth; /* bits per pixel, 32 */
  uint32_t flags;
  uint32_t reserved;
} QV_GRAPHIC_PARAM;

/* Fills the block with the defaults (render_type 1, color_depth 32). */
QVG_API int QVG_CALL QV_PrepareGraphicParam(QV_GRAPHIC_PARAM* param);
/* 0 when the graphics are ready; non-zero for a null block. */
QVG_API int QVG_CALL QV_InitGraphicLib(const QV_GRAPHIC_PARAM* param);
QVG_API int QVG_CALL QV_SetFreeTypeEnabled(int enabled);

/* State queries for hosts and tests. */
QVG_API int QVG_CALL QV_IsGraphicLibInited(void);
QVG_API int QVG_CALL QV_IsFreeTypeEnabled(void);

/* ---- Bitmaps ---------------------------------------------------------------------------- */

#define QV_COLOR_TYPE_RGB24 24u
#define QV_COLOR_TYPE_ARGB32 32u

/* Limits of every loader: a side of at most QV_BITMAP_MAX_SIDE pixels, at most
 * QV_BITMAP_MAX_PIXELS pixels in all, and files of at most QV_BITMAP_MAX_FILE_SIZE bytes. */
#define QV_BITMAP_MAX_SIDE 16384u
#define QV_BITMAP_MAX_PIXELS (16u * 1024u * 1024u)
#define QV_BITMAP_MAX_FILE_SIZE (160u * 1024u * 1024u)

typedef struct QV_BITMAP_OBJ* QV_BITMAP;

typedef struct QV_BITMAP_INFO {
  uint32_t color_type; /* QV_COLOR_TYPE_* */
  int32_t width;
  int32_t height;
  uint32_t stride; /* bytes from one row to the next: width * 3 or width * 4 */
  uint8_t* bits;   /* the top row; owned by the bitmap, valid while a reference is held */
} QV_BITMAP_INFO;

/* Reads a PNG file (any PNG colour type and depth, converted to 8-bit sRGB samples) or an
 * uncompressed Windows bitmap (.bmp: 24 or 32 bits a pixel, BI_RGB, or BI_BITFIELDS with the
 * usual byte masks; bottom-up or top-down) into a bitmap of `color_type`. The format is told
 * by the file's first bytes, not by its name. `path` is UTF-16, Windows-style. Null when the
 * file is missing, unreadable, of another format, damaged or truncated, or over the limits. */
QVG_API QV_BITMAP QVG_CALL QV_LoadBitmapFromFile(const char16_t* path, uint32_t color_type);
/* The same from bytes in memory. */
QVG_API QV_BITMAP QVG_CALL QV_LoadBitmapFromMemory(const void* data, size_t size, uint32_t color_type);

/* A device-independent bitmap without file header, as icon files and resources hold them: a
 * BITMAPINFOHEADER (or a later version of it), the palette, the pixels. Without flags: 24 or
 * 32 bits a pixel as in a .bmp file. With QV_DIB_ICON: an icon image, whose header's height
 * counts the colour rows and the mask rows (twice the image's height), 1, 4, 8, 24 or 32 bits a
 * pixel, uncompressed, followed by the 1-bit AND mask (both must be complete): a pixel whose
 * mask bit is set is transparent, and a 32-bit image whose alpha bytes are not all zero takes
 * its alpha from them instead. */
#define QV_DIB_ICON 1u
QVG_API QV_BITMAP QVG_CALL QV_LoadBitmapFromDIB(const void* data, size_t size, uint32_t color_type,
                                                uint32_t flags);

/* Reference counting: each returns the count after the call; 0 for a null bitmap. */
QVG_API int32_t QVG_CALL QV_AddRefBitmap(QV_BITMAP bitmap);
QVG_API int32_t QVG_CALL QV_ReleaseBitmap(QV_BITMAP bitmap);

/* 0 with `info` filled; -1 for a null bitmap or info. */
QVG_API int QVG_CALL QV_GetBitmapInfo(QV_BITMAP bitmap, QV_BITMAP_INFO* info);
/* The pixel at (x, y), counted from the top left, as 0xAARRGGBB (alpha 255 for RGB24): 0 with
 * *argb set; -1 when the bitmap or argb is null or (x, y) lies outside. */
QVG_API int QVG_CALL QV_GetBitmapPixel(QV_BITMAP bitmap, int32_t x, int32_t y, uint32_t* argb);

#ifdef __cplusplus
}
#endif

#endif
