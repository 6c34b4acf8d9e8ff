// The one encoding outside expat's own that documents may declare: "gb2312", read through the
// system's code page 936.
#pragma once

#include <expat.h>

namespace qv::xml {

// Unknown-encoding handler for expat: accepts exactly "gb2312" (bytes 0-127 as themselves, every
// byte 128-255 leading a two-byte sequence), refuses every other name.
int XMLCALL unknown_encoding_handler(void* data, const XML_Char* name, XML_Encoding* info);

}  // namespace qv::xml
