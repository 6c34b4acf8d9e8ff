/* QVUE: the UI engine, headless. It loads UI packages into the default script runtime
 * (QVLuaRuntime.h).
 *
 * A UI package is a folder, or its packed ".xar" mounted at the folder's path with QVFS_MountDir
 * (QVFSIO.h). Loading a package runs the script "onload.lua" at the package's root in the
 * default runtime's Lua state.
 *
 * Every script of a package runs with its own function environment: reads fall through to the
 * global table and writes go to it, so packages share globals as usual, and two names are bound
 * to the package:
 *   GetPackageDir()                    the package folder as given to QVUE_LoadXAR (UTF-8)
 *   RunPackageScript(path, ...)        runs another script of the same package; `path` is
 *                                      relative to the package root ('/' or '\'), may not
 *                                      contain ".." and may not be absolute. The arguments are
 *                                      passed to the script as `...`; its results are returned.
 *                                      A missing or broken script raises a script error.
 * Functions defined by those scripts keep that environment, so handlers called later (events,
 * timers) can still use both names.
 *
 * Global functions of the engine (from QVUE_InitLoader on):
 *   IsTerminal(name)      name "stdin", "stdout" or "stderr": true when that stream is a terminal
 *                         (the headless engine's display), false when not, nil for another name
 *   ExitLoop(code)        ends the message loop of the scripts' thread with `code`, as the
 *                         host's quit message would
 */
#ifndef QV_SDK_QVUE_H
#define QV_SDK_QVUE_H

#include <stdint.h>

#include "QVGraphic.h"
#include "QVLuaRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QVUE_API __declspec(dllimport)
#define QVUE_CALL __stdcall
#else
#define QVUE_API __attribute__((visibility("default")))
#define QVUE_CALL
#endif

/* Prepares the loader; the argument is reserved (0). Returns 0. */
QVUE_API int QVUE_CALL QVUE_InitLoader(uintptr_t reserved);

/* Loads the package at `package_dir` (UTF-8, Windows-style): 0 when its onload.lua was read,
 * compiled and ran without error; non-zero when the package or its onload.lua is missing, does
 * not compile, or fails while running (the error also goes to the runtime's error callback). */
QVUE_API int QVUE_CALL QVUE_LoadXAR(const char* package_dir);

/* Pushes a script object of class "QVUE.Bitmap" that holds its own reference on `bitmap`
 * (QVGraphic.h; the caller keeps and releases its own); the collector releases it. Methods:
 *   bitmap:GetSize()        width, height
 *   bitmap:GetColorType()   the QV_COLOR_TYPE_* the bitmap was loaded as
 *   bitmap:GetPixel(x, y)   0xAARRGGBB as a number (alpha 255 for RGB24), nil outside
 * A null bitmap pushes nil. Returns 1 (one value pushed). Call it on the thread of `L`. */
QVUE_API int QVUE_CALL QVUE_PushBitmap(lua_State* L, QV_BITMAP bitmap);

#ifdef __cplusplus
}
#endif

#endif
