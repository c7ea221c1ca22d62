// mix_to_wav_tool MIC RATE CHANNELS SYS OUT: reads two raw little-endian float32 files whole
// into a CapturedAudio, as a finished recording holds them, and writes mix_to_wav's bytes to
// OUT, or its error text to stderr with exit status 1.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "lib/user_texts.hpp"
#include "recording/mixdown.hpp"

namespace {

std::vector<float> read_floats(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::uint32_t le = 0;
    for (int b = 3; b >= 0; --b)
      le = le << 8 | static_cast<std::uint8_t>(bytes[4 * k + static_cast<std::size_t>(b)]);
    out[k] = std::bit_cast<float>(le);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: mix_to_wav_tool MIC RATE CHANNELS SYS OUT\n", stderr);
    return 2;
  }
  talko::CapturedAudio audio{
      read_floats(argv[1]), static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
      static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10)), read_floats(argv[4])};
  auto wav = talko::mix_to_wav(std::move(audio));
  if (!wav) {
    std::fprintf(stderr, "%s\n", talko::user_text(wav.error()).c_str());
    return 1;
  }
  std::ofstream out(argv[5], std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav->data()), static_cast<std::streamsize>(wav->size()));
  return out ? 0 : 1;
}
