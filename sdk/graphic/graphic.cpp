// QV_ graphics entry points, headless: the parameters and switches are kept for the host to read.
#include <atomic>

#include "QVGraphic.h"

namespace {
std::atomic<int> g_inited{0};
std::atomic<int> g_freetype{0};
}  // namespace

extern "C" {

int QV_PrepareGraphicParam(QV_GRAPHIC_PARAM* param) {
  if (!param) return -1;
  param->render_type = 1;
  param->color_depth = 32;
  param->flags = 0;
  param->reserved = 0;
  return 0;
}

int QV_InitGraphicLib(const QV_GRAPHIC_PARAM* param) {
  if (!param) return -1;
  g_inited.store(1);
  return 0;
}

int QV_SetFreeTypeEnabled(int enabled) {
  g_freetype.store(enabled ? 1 : 0);
  return 0;
}

int QV_IsGraphicLibInited(void) { return g_inited.load(); }
int QV_IsFreeTypeEnabled(void) { return g_freetype.load(); }

}  // extern "C"
