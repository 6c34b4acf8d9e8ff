/* QVFSIO: the virtual file system. Reads under a mounted folder are served from its packed UI
 * file (a ".xar": a zip archive of the folder's contents); every other path reads from disk.
 *
 *   QVFS_Init();
 *   QVFS_MountDir(u"C:\\work\\Xar//BasicControls",
 *                 u"xar@file://C:\\work\\Xar//BasicControls.xar$", 0, 0);
 *   QVFS_FILE f = QVFS_OpenFile(u"C:\\work\\Xar//BasicControls/onload.lua", u"rb");
 *   while (!QVFS_IsEOF(f)) n = QVFS_ReadFile(f, buf, sizeof buf);
 *   QVFS_CloseFile(f);
 *   QVFS_Uninit();
 *
 * Paths are Windows-style (both separators, letter case ignored under a mount). Archive entries
 * with ".." components or absolute names are never served. A corrupt archive makes the open
 * fail; it never crashes. Thread-safe; a file handle is used by one thread at a time.
 */
#ifndef QV_SDK_QVFSIO_H
#define QV_SDK_QVFSIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QVFS_API __declspec(dllimport)
#define QVFS_CALL __stdcall
#else
#define QVFS_API __attribute__((visibility("default")))
#define QVFS_CALL
#endif

typedef struct qvfs_file* QVFS_FILE;

/* 0 on success. Init may be called again after Uninit; Uninit drops every mount. */
QVFS_API int QVFS_CALL QVFS_Init(void);
QVFS_API int QVFS_CALL QVFS_Uninit(void);

/* Mounts a source at `dir`. The source is "xar@file://<path of the packed file>$". Returns 0,
 * or non-zero for a malformed source or when the system is not initialised. The archive is
 * opened lazily, at the first read. A later mount of the same folder replaces the earlier. */
QVFS_API int QVFS_CALL QVFS_MountDir(const char16_t* dir, const char16_t* source, uintptr_t reserved1,
                                     uintptr_t reserved2);

/* Opens a file for reading (mode "r" or "rb"; other modes fail). Null when the file cannot be
 * read. A file under a mount comes from the archive only. */
QVFS_API QVFS_FILE QVFS_CALL QVFS_OpenFile(const char16_t* path, const char16_t* mode);
/* Reads up to `size` bytes; returns the count read (0 at the end), or -1 for a bad handle. */
QVFS_API int64_t QVFS_CALL QVFS_ReadFile(QVFS_FILE file, void* buffer, size_t size);
/* Non-zero when every byte has been read (or the handle is null). */
QVFS_API int QVFS_CALL QVFS_IsEOF(QVFS_FILE file);
QVFS_API int QVFS_CALL QVFS_CloseFile(QVFS_FILE file);
/* Non-zero when `path` names a readable file, in a mount or on disk. */
QVFS_API int QVFS_CALL QVFS_FileExists(const char16_t* path);

#ifdef __cplusplus
}
#endif

#endif
