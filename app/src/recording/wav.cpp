#include "recording/wav.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "recording/audio_constants.hpp"
#include "recording/huge_pages.hpp"
#include "recording/wav_writer.hpp"
#include "util/locked_memory.hpp"

namespace talko {
namespace {

constexpr std::size_t kWholeRange = WavWriter::kHeaderSize + 2 * WavWriter::kMaxSamples;
// Where the whole range is refused: about a minute and a half of sound to start with.
constexpr std::size_t kFirstRoom = std::size_t{16} << 20;
constexpr std::size_t kSmallPagesFirst = std::size_t{8} << 20;
// How far ahead of the samples the pages are locked: about 10 s of sound, one call each.
constexpr std::size_t kLockStep = std::size_t{1} << 20;

std::uint8_t* map_room(std::size_t size, int extra_flags) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

}  // namespace

std::expected<Wav, RecordingError> Wav::create() {
  // MAP_NORESERVE: the range is address space, not a promise of 4 GiB; pages come when written.
  if (std::uint8_t* base = map_room(kWholeRange, MAP_NORESERVE)) {
    ask_for_huge_pages(base, kWholeRange, kSmallPagesFirst);
    return Wav(base, kWholeRange);
  }
  return create_growing();
}

std::expected<Wav, RecordingError> Wav::create_growing() {
  if (std::uint8_t* base = map_room(kFirstRoom, 0)) {
    Wav wav(base, kFirstRoom);
    // mremap moves one mapping only, and locking part of the range splits it: a range that
    // grows stays unlocked.
    wav.lock_refused_ = true;
    return wav;
  }
  return std::unexpected(RecordingError::kOutOfMemory);
}

Wav::Wav(Wav&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, 0)),
      lock_refused_(other.lock_refused_) {}

Wav& Wav::operator=(Wav&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    size_ = std::exchange(other.size_, 0);
    locked_ = std::exchange(other.locked_, 0);
    lock_refused_ = other.lock_refused_;
  }
  return *this;
}

Wav::~Wav() { release(); }

void Wav::release() noexcept {
  if (!base_) return;
  unlock_pages(base_, locked_);
  ::munmap(base_, reserved_);
  base_ = nullptr;
  locked_ = 0;
}

void Wav::lock_up_to(std::size_t needed) noexcept {
  if (lock_refused_ || needed <= locked_) return;
  // A step ahead of the samples; once less than that fits, the budget is spent and the rest of
  // the meeting is not locked.
  const std::size_t wanted = std::min(reserved_, needed + kLockStep) - locked_;
  const std::size_t got = lock_pages(base_ + locked_, wanted, LockFor::kMeeting);
  locked_ += got;
  if (got < wanted) lock_refused_ = true;
}

bool Wav::reserve(std::size_t count) noexcept {
  const std::size_t needed = WavWriter::kHeaderSize + 2 * count;
  if (needed <= reserved_) {
    lock_up_to(needed);
    return true;
  }
  if (needed > kWholeRange) return false;
  const std::size_t grown = std::min(kWholeRange, std::max(needed, 2 * reserved_));
  // The kernel moves the page tables, not the bytes.
  void* p = ::mremap(base_, reserved_, grown, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  base_ = static_cast<std::uint8_t*>(p);
  reserved_ = grown;
  ask_for_huge_pages(base_, reserved_, kSmallPagesFirst);
  return true;
}

std::span<std::int16_t> Wav::samples() noexcept {
  // The header is 44 bytes and the mapping page-aligned, so the samples are 2-byte aligned.
  return {reinterpret_cast<std::int16_t*>(base_ + WavWriter::kHeaderSize),
          (reserved_ - WavWriter::kHeaderSize) / 2};
}

void Wav::finish(std::size_t count) noexcept {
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

double Wav::seconds() const noexcept {
  if (size_ < WavWriter::kHeaderSize) return 0.0;
  return static_cast<double>((size_ - WavWriter::kHeaderSize) / 2) / OUTPUT_RATE;
}

}  // namespace talko
