/* The installer library's entry points, as the self-extracting installer stub calls them.
 * All three return 0. Strings are UTF-16 and stay owned by the caller.
 *
 *   Runs(work_dir, install_dir, package_path, command_line)
 *       on the stub's UI thread, after the UI's files are unpacked; returns when the UI packages
 *       are loaded. The stub then runs its message loop; the scripts end it with the quit code.
 *   Set7zResult(result)
 *       from any thread: 0 when the rest of the package was unpacked, another value when that
 *       failed; -1 is stored but does not mark extraction as finished.
 *   ReleaseUI()
 *       after the message loop ended, before the library is unloaded.
 */
#ifndef QV_SDK_QVSETUPUI_H
#define QV_SDK_QVSETUPUI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QVSETUP_CALL __stdcall
#else
#define QVSETUP_CALL
#endif

typedef int32_t(QVSETUP_CALL* QVSETUP_RUNS)(const char16_t* work_dir, const char16_t* install_dir,
                                            const char16_t* package_path, const char16_t* command_line);
typedef int32_t(QVSETUP_CALL* QVSETUP_SET7ZRESULT)(int32_t result);
typedef int32_t(QVSETUP_CALL* QVSETUP_RELEASEUI)(void);

/* The quit code Runs posts when the UI packages did not load: no UI came up and nothing else
 * would end the message loop. The stub exits with it. */
#define QVSETUP_EXIT_NO_UI 10

/* Export names. */
#define QVSETUP_RUNS_NAME "Runs"
#define QVSETUP_SET7ZRESULT_NAME "Set7zResult"
#define QVSETUP_RELEASEUI_NAME "ReleaseUI"

#ifdef __cplusplus
}
#endif

#endif
