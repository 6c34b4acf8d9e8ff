// Tests and benchmarks talk to servers on loopback: a proxy from the developer's or CI's
// environment must not come between them. Header-only, so benchmarks use it without the test
// support library.
#pragma once

#include <cstdlib>

namespace qv_test {

// Removes every proxy setting the HTTP clients of this tree read from the environment.
inline void clear_proxy_environment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace qv_test
