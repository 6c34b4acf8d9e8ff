// For tests that read hostile documents under a fixed address-space limit: memory that grows
// with the square of a document's size soon hits it, bounded memory never does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace qv::xml::test_documents {

// Sanitizers reserve terabytes of address space for their shadow memory, so no limit on it can
// be set under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool address_space_can_be_limited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool address_space_can_be_limited = false;
#else
inline constexpr bool address_space_can_be_limited = true;
#endif
#else
inline constexpr bool address_space_can_be_limited = true;
#endif

// Room for a test program, a 64 MB document and what reading it takes (a wide tree holds twice
// its bytes), with nothing to spare for memory that grows with the square of the size.
inline constexpr std::uint64_t address_space_limit = std::uint64_t{1536} << 20;

// Limits this process's address space, runs `body(true)` (returning what went wrong, empty when
// nothing did) and ends the process: code 0 when nothing went wrong.
template <typename Body>
[[noreturn]] void run_within_address_space_limit(Body& body) {
  if (!platform::limit_own_address_space(address_space_limit)) {
    std::fprintf(stderr, "the address space cannot be limited\n");
    std::_Exit(2);
  }
  const std::string problems = body(true);
  std::fprintf(stderr, "%s\n", problems.empty() ? "all handled" : problems.c_str());
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

// Runs `body` in a child process whose address space is limited to address_space_limit; the
// test fails unless the child ends normally with nothing wrong. Under a sanitizer the body runs
// here without the limit (`body(false)`: it leaves out what only the limit makes sense of), and
// the test is then reported as skipped, having checked what it could.
template <typename Body>
void expect_within_address_space_limit(Body body) {
  if (!address_space_can_be_limited) {
    EXPECT_EQ(body(false), "");
    GTEST_SKIP() << "no address-space limit under a sanitizer (its shadow memory takes address space "
                    "without bound): the documents were read and checked without it";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_within_address_space_limit(body), ::testing::ExitedWithCode(0), "all handled");
}

}  // namespace qv::xml::test_documents
