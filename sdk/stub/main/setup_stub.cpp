// QVBexmereSetup.exe: the self-extracting installer stub.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "sdk/stub/stub_run.h"

int main(int argc, char** argv) {
  std::error_code ec;
  // The setup reads its own file for the payload, so it needs its real path; when the /proc link
  // cannot be read, argv[0] made absolute is used.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv[0], ec);
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::utf8_to_utf16(argv[i]));
  return stub::run_stub(self.string(), args, std::cerr);
}
