#include "recording/streamed_wav.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "recording/wav_writer.hpp"

namespace talko {
namespace {

constexpr std::size_t kReserved = WavWriter::kHeaderSize + 2 * WavWriter::kMaxSamples;

// Past the first few megabytes, ask for transparent huge pages: an hour is 84 000 page faults
// in 4 KiB pages and a few hundred in 2 MiB ones. Short files stay in small pages, so a short
// recording does not pin 2 MiB.
void ask_for_huge_pages(std::uint8_t* base, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  constexpr std::size_t kSmallStart = 4 * kHuge;
  if (size > 2 * kSmallStart) ::madvise(base + kSmallStart, size - kSmallStart, MADV_HUGEPAGE);
#else
  (void)base;
  (void)size;
#endif
}

}  // namespace

std::expected<StreamedWav, std::string> StreamedWav::create() {
  // MAP_NORESERVE: the range is address space, not a promise of 4 GiB; pages come when written.
  void* p =
      ::mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return std::unexpected(WavWriter::kOutOfMemoryError);
  auto* base = static_cast<std::uint8_t*>(p);
  ask_for_huge_pages(base, kReserved);
  return StreamedWav(base, kReserved);
}

StreamedWav::StreamedWav(StreamedWav&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      size_(std::exchange(other.size_, 0)) {}

StreamedWav& StreamedWav::operator=(StreamedWav&& other) noexcept {
  if (this != &other) {
    if (base_) ::munmap(base_, reserved_);
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

StreamedWav::~StreamedWav() {
  if (base_) ::munmap(base_, reserved_);
}

std::span<std::int16_t> StreamedWav::samples() noexcept {
  // The header is 44 bytes and the mapping page-aligned, so the samples are 2-byte aligned.
  return {reinterpret_cast<std::int16_t*>(base_ + WavWriter::kHeaderSize), WavWriter::kMaxSamples};
}

void StreamedWav::finish(std::size_t count) noexcept {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::int16_t& s : samples().first(count)) {
      const auto u = static_cast<std::uint16_t>(s);
      s = static_cast<std::int16_t>(static_cast<std::uint16_t>(u << 8 | u >> 8));
    }
  }
  const auto h = WavWriter::header(count);
  std::copy(h.begin(), h.end(), base_);
  size_ = WavWriter::kHeaderSize + 2 * count;
}

}  // namespace talko
