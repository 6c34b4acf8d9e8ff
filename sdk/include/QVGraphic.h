/* QVGraphic: the graphics library. Headless here: it keeps its parameters and reports the
 * state it was asked for; bitmaps come later. */
#ifndef QV_SDK_QVGRAPHIC_H
#define QV_SDK_QVGRAPHIC_H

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

#ifdef __cplusplus
}
#endif

#endif
