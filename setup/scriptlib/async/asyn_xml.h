// Tovrin.ORN.Asyn.Xml (class Tovrin.ORN.Asyn.Xml.Class): XML files parsed, or downloaded and
// parsed, on the operation controller's pool; the root element reaches the script on the UI
// thread as a Tovrin.ORN.Xml.Element.Class object.
//
//   AsynLoadXml(path, callback, user)
//   AsynDownloadAndLoadXml(url, local path, callback, user)
//   AsynDownloadAndLoadXml(url, callback, user)          (no local path)
//       callback(root element or nil, success, user, cancelled)
// Both answer 0 and the operation id, or 50 and 0 when the operation could not be queued (it
// then never calls back). A local path that is nil or "" means none.
//
// Download (worker thread, which runs its own message loop until the download ends):
// - Without a local path the document goes to a file reserved with GetTempFileNameW in the
//   temporary folder (prefix "aop"). The reservation is empty, so the request is never made
//   conditional on it, and only a complete 200 counts: a 304 or a transport failure (the HTTP
//   file client's codes 1 and 2) is a failure. The file is deleted on the UI thread just before
//   the callback (and, for an operation dropped unseen, wherever it is dropped).
// - A given local file keeps the HTTP file client's meaning: the request is conditional on its
//   time, and a 304 or a transport failure with the file present parses the file that is there
//   (the last good copy); the file is kept.
// - A server that stalls, trickles or never answers fails the download under the HTTP file
//   client's low-speed rule (1024 bytes/s over 60 s, the updater's limit), so the worker is
//   free again; a controller that stops ends a download under way at once (failure).
#pragma once

#include <string>

#include "QVLuaRuntime.h"
#include "common/xml/xml_element.h"

namespace Tovrin::ORN {

inline constexpr char kAsynXmlObject[] = "Tovrin.ORN.Asyn.Xml";
inline constexpr char kAsynXmlClass[] = "Tovrin.ORN.Asyn.Xml.Class";
inline constexpr char16_t kAsynXmlTempPrefix[] = u"aop";

// The worker's parse: the root with one reference for the caller, or null.
qv::xml::xml_ref<qv::xml::xml_element> LoadXmlFile(std::u16string_view path);

// The worker's download of `url` into `path` (reserved_temp: a file reserved empty by
// GetTempFileNameW), on the calling thread's message loop, which runs until the download ends
// or `stopping` (when given, asked between messages) turns true. True when `path` then holds
// what should be parsed.
bool DownloadXmlFile(const std::string& url, const std::u16string& path, bool reserved_temp,
                     bool (*stopping)() = nullptr);

// Row 7 of the registration.
void RegisterAsynXml(QVLRT_ENV env);

}  // namespace Tovrin::ORN
