/* qvstat4: the statistics library. A client prepares a parameter block with the library's
 * defaults, fills the members it knows, initialises a statistics handle and reports clicks and
 * events through it.
 *
 *   QVSTAT4_PARAM p;
 *   QVSTAT4_PrepareParam(&p);
 *   p.app_key = "..."; p.product = "qv_pathnet"; ...
 *   uint32_t handle = 0;
 *   QVSTAT4_InitParam(&p, &handle);
 *   QVSTAT4_TrackClick("UpdateStart", handle);
 *
 * This build keeps every record in the storage file that the block names (one line per record,
 * appended and flushed to disk before the call returns), so that what was reported can be read
 * back. Line format, fields separated by a tab, values with tab, newline and backslash escaped as
 * \t, \n and \\:
 *   init  app_key=..  product=..  version=..  channel=..  peer_id=..  flag=..  local=..  storage=..
 *         server=..  send_interval=..  max_cached=..  user=..  reserved=..
 *   click   name=..  user=..  product=..  version=..  channel=..  peer_id=..
 *   event   a=.. b=.. c=.. n1=.. n2=.. n3=.. n4=.. d=.. user=.. product=.. version=.. channel=.. peer_id=..
 *   online  kind=.. interval=..  (QVSTAT4_StartOnlineStat)
 *   user    id=..                (QVSTAT4_SetUserID)
 *   uninit
 * The "init" record shows every member of the block: after the ones a caller fills, the ones it
 * normally leaves at QVSTAT4_PrepareParam's defaults (server "", send_interval 300, max_cached
 * 1000, user 0, reserved 0), so that a test can see the block was prepared and only the caller's
 * members changed. They come last so that readers of the earlier fields keep working.
 * Texts are recorded as the caller's bytes (no conversion); the two paths as UTF-8. A null text
 * pointer, which the library does not accept, is recorded as "(null)" so that tests see it.
 * A handle of 0 or one that was never initialised makes a call fail (0) and records nothing.
 */
#ifndef QV_SDK_QVSTAT4_H
#define QV_SDK_QVSTAT4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QVSTAT4_API __declspec(dllimport)
#define QVSTAT4_CALL __stdcall
typedef wchar_t qvstat4_wchar;
#else
#define QVSTAT4_API __attribute__((visibility("default")))
#define QVSTAT4_CALL
typedef char16_t qvstat4_wchar;
#endif

/* Members in the library's order (their 32-bit offsets in comments). */
typedef struct QVSTAT4_PARAM {
  const char* app_key;               /*  0: Base64 application key */
  const char* product;               /*  4: product identifier */
  const char* version;               /*  8: reporting program's version */
  const char* channel;               /* 12: install channel */
  const char* server;                /* 16: report server, default "" (nothing is sent) */
  const char* peer_id;               /* 20: peer id */
  uint32_t send_interval_seconds;    /* 24: default 300 */
  uint32_t max_cached_records;       /* 28: default 1000 */
  uint32_t user_id;                  /* 32: default 0 */
  uint32_t reserved;                 /* 36: default 0 */
  int32_t flag;                      /* 40: default 0 */
  const qvstat4_wchar* local_stat;   /* 44: the local configuration file, UTF-16 */
  const qvstat4_wchar* storage_stat; /* 48: the storage file, UTF-16 */
} QVSTAT4_PARAM;

QVSTAT4_API void QVSTAT4_CALL QVSTAT4_PrepareParam(QVSTAT4_PARAM* param);
/* Copies what the block points at; the block may go away after the call. 1 on success with
 * *handle set, 0 when the block lacks a product or a storage file. */
QVSTAT4_API int QVSTAT4_CALL QVSTAT4_InitParam(const QVSTAT4_PARAM* param, uint32_t* handle);
QVSTAT4_API int QVSTAT4_CALL QVSTAT4_StartOnlineStat(int kind, int interval, uint32_t handle);
QVSTAT4_API int QVSTAT4_CALL QVSTAT4_SetUserID(uint32_t user_id, uint32_t handle);
QVSTAT4_API int QVSTAT4_CALL QVSTAT4_TrackClick(const char* name, uint32_t handle);
QVSTAT4_API int QVSTAT4_CALL QVSTAT4_TrackEvent(const char* a, const char* b, const char* c, int n1, int n2,
                                                int n3, int n4, const char* d, uint32_t handle);
QVSTAT4_API int QVSTAT4_CALL QVSTAT4_Uninit(uint32_t handle);

/* For tests: how many calls the library received since it was loaded (any entry point). */
QVSTAT4_API uint32_t QVSTAT4_CALL QVSTAT4_CallCount(void);

#ifdef __cplusplus
}
#endif

#endif
