// Registration of the script HTTP classes: qv.win32.net.asyn_http, .asyn_http_file and
// .asyn_http_file_in_thread, each class followed by its factory global object.
#pragma once

// `env` is the script runtime's environment (QVLRT_ENV).
void RegisterHttpClasses(void* env);
