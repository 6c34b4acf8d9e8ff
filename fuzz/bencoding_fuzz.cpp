// Bencoding against arbitrary bytes: parsing never crashes or throws; whatever parses encodes to
// text that parses back to the same value and the same text. The record scrambler's stream
// classes undo each other on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/record/bencoding.h"
#include "common/record/scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);

  bencoding::var value;
  if (bencoding::decode(input, value)) {
    const std::string text = bencoding::encode(value);
    bencoding::var again;
    if (!bencoding::decode(text, again) || !(again == value) || bencoding::encode(again) != text)
      std::abort();
  }

  // Several values in a row, as a stream reader would take them.
  std::istringstream stream(input);
  for (int i = 0; i < 64 && stream; ++i) {
    bencoding::var v;
    stream >> v;
  }

  std::string data = input;
  qv::stream_fuzzy_encoder encoder;
  qv::stream_fuzzy_decoder decoder;
  const std::size_t cut = data.size() / 3;
  encoder.feed(reinterpret_cast<unsigned char*>(data.data()), cut);
  encoder.feed(reinterpret_cast<unsigned char*>(data.data()) + cut, data.size() - cut);
  decoder.feed(data);
  if (data != input) std::abort();
  return 0;
}
