// Registration of the script HTTP classes: qv.win32.net.asyn_http, .asyn_http_file and
// .asyn_http_file_in_thread, each class followed by its factory global object.
#pragma once

#include "QVLuaRuntime.h"

void RegisterHttpClasses(QVLRT_ENV env);
