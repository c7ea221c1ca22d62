#include "recording/wav.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <utility>

#include "keeper/keeper_link.hpp"
#include "recording/audio_constants.hpp"
#include "recording/huge_pages.hpp"
#include "recording/wav_writer.hpp"
#include "util/locked_memory.hpp"

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U  // Linux 6.3; older kernels refuse it and get MFD_CLOEXEC alone
#endif

namespace talko {
namespace {

constexpr std::size_t kWholeRange = WavWriter::kHeaderSize + 2 * WavWriter::kMaxSamples;
// The file's first length: about a minute and a half of sound. It doubles from there.
constexpr std::size_t kFirstRoom = std::size_t{16} << 20;
constexpr std::size_t kSmallPagesFirst = std::size_t{8} << 20;
// How far ahead of the samples the pages are locked: about 10 s of sound, one call each.
constexpr std::size_t kLockStep = std::size_t{1} << 20;

int new_memfd() {
  // Never executable, and gone from any program the app starts.
  const int fd = ::memfd_create("talko-meeting", MFD_CLOEXEC | MFD_NOEXEC_SEAL);
  if (fd >= 0 || errno != EINVAL) return fd;
  return ::memfd_create("talko-meeting", MFD_CLOEXEC);
}

std::uint8_t* map_file(int fd, std::size_t size, int extra_flags) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | extra_flags, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  // A core of the app must not carry the meeting.
  ::madvise(p, size, MADV_DONTDUMP);
  return static_cast<std::uint8_t*>(p);
}

// The whole range where the system gives it (MAP_NORESERVE: address space, not a promise of
// 4 GiB; pages come when written), else just the file's length.
std::uint8_t* map_room(int fd, std::size_t file_size, std::size_t& mapped) {
  if (std::uint8_t* base = map_file(fd, kWholeRange, MAP_NORESERVE)) {
    mapped = kWholeRange;
    return base;
  }
  mapped = file_size;
  return map_file(fd, file_size, 0);
}

}  // namespace

std::expected<Wav, RecordingError> Wav::create() {
  const int fd = new_memfd();
  if (fd < 0 || ::ftruncate(fd, kFirstRoom) != 0) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(RecordingError::kOutOfMemory);
  }
  std::size_t mapped = 0;
  std::uint8_t* base = map_room(fd, kFirstRoom, mapped);
  if (!base) {
    ::close(fd);
    return std::unexpected(RecordingError::kOutOfMemory);
  }
  ask_for_huge_pages(base, mapped, kSmallPagesFirst);
  Wav wav(fd, base, mapped, kFirstRoom);
  wav.keeper_id_ = keeper::hold(fd, 0, false);
  return wav;
}

std::expected<Wav, RecordingError> Wav::create_growing() {
  const int fd = new_memfd();
  if (fd < 0 || ::ftruncate(fd, kFirstRoom) != 0) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(RecordingError::kOutOfMemory);
  }
  if (std::uint8_t* base = map_file(fd, kFirstRoom, 0)) {
    Wav wav(fd, base, kFirstRoom, kFirstRoom);
    // mremap moves one mapping only, and locking part of the range splits it: a mapping that
    // grows stays unlocked.
    wav.lock_refused_ = true;
    wav.keeper_id_ = keeper::hold(fd, 0, false);
    return wav;
  }
  ::close(fd);
  return std::unexpected(RecordingError::kOutOfMemory);
}

std::expected<Wav, RecordingError> Wav::adopt(int fd, std::uint64_t samples, bool finished,
                                              std::uint64_t keeper_id) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(WavWriter::kHeaderSize) ||
      static_cast<std::uint64_t>(st.st_size) > kWholeRange) {
    if (fd >= 0) ::close(fd);
    keeper::release(keeper_id);
    return std::unexpected(RecordingError::kTooShort);
  }
  const auto file_size = static_cast<std::size_t>(st.st_size);
  samples = std::min<std::uint64_t>(samples, (file_size - WavWriter::kHeaderSize) / 2);
  std::size_t mapped = 0;
  std::uint8_t* base = map_room(fd, file_size, mapped);
  if (!base) {
    ::close(fd);
    keeper::release(keeper_id);
    return std::unexpected(RecordingError::kOutOfMemory);
  }
  Wav wav(fd, base, mapped, file_size);
  wav.keeper_id_ = keeper_id;
  const auto count = static_cast<std::size_t>(samples);
  if (finished) {
    // Its header and byte order were settled when its recording ended; the sizes are written
    // again for the length the keeper vouches for.
    const auto h = WavWriter::header(count);
    std::copy(h.begin(), h.end(), wav.base_);
    wav.size_ = WavWriter::kHeaderSize + 2 * count;
    keeper::note_length(keeper_id, count, true);
  } else {
    wav.finish(count);
  }
  // Whatever lay beyond (room reserved, a last round half written) is not the meeting's.
  if (::ftruncate(fd, static_cast<off_t>(wav.size_)) == 0) wav.file_size_ = wav.size_;
  return wav;
}

Wav::Wav(Wav&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      file_size_(std::exchange(other.file_size_, 0)),
      size_(std::exchange(other.size_, 0)),
      keeper_id_(std::exchange(other.keeper_id_, 0)),
      locked_(std::exchange(other.locked_, 0)),
      lock_refused_(other.lock_refused_) {}

Wav& Wav::operator=(Wav&& other) noexcept {
  if (this != &other) {
    Wav dropped(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    file_size_ = std::exchange(other.file_size_, 0);
    size_ = std::exchange(other.size_, 0);
    keeper_id_ = std::exchange(other.keeper_id_, 0);
    locked_ = std::exchange(other.locked_, 0);
    lock_refused_ = other.lock_refused_;
  }
  return *this;
}

Wav::~Wav() { release(); }

void Wav::release() noexcept {
  keeper::release(std::exchange(keeper_id_, 0));
  if (base_) {
    unlock_pages(base_, locked_);
    ::munmap(base_, mapped_);
  }
  if (fd_ >= 0) ::close(fd_);
  base_ = nullptr;
  fd_ = -1;
  locked_ = 0;
}

void Wav::lock_up_to(std::size_t needed) noexcept {
  if (lock_refused_ || needed <= locked_) return;
  // A step ahead of the samples, within the file (a page past its end cannot be brought in);
  // once less than that fits, the budget is spent and the rest of the meeting is not locked.
  const std::size_t end = std::min(file_size_, needed + kLockStep);
  if (end <= locked_) return;
  const std::size_t wanted = end - locked_;
  const std::size_t got = lock_pages(base_ + locked_, wanted, LockFor::kMeeting);
  locked_ += got;
  if (got < wanted) lock_refused_ = true;
}

bool Wav::reserve(std::size_t count) noexcept {
  const std::size_t needed = WavWriter::kHeaderSize + 2 * count;
  if (needed <= file_size_) {
    lock_up_to(needed);
    return true;
  }
  if (needed > kWholeRange || fd_ < 0) return false;
  const std::size_t grown = std::min(kWholeRange, std::max(needed, 2 * file_size_));
  // A sparse file: growing it takes no memory until the samples are written.
  if (::ftruncate(fd_, static_cast<off_t>(grown)) != 0) return false;
  if (grown > mapped_) {
    // The kernel moves the page tables, not the bytes.
    void* p = ::mremap(base_, mapped_, grown, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
      // Back to the length the mapping covers; should even that fail, the longer file is only
      // room never touched.
      [[maybe_unused]] const int shrunk = ::ftruncate(fd_, static_cast<off_t>(file_size_));
      return false;
    }
    base_ = static_cast<std::uint8_t*>(p);
    mapped_ = grown;
    ::madvise(base_, mapped_, MADV_DONTDUMP);
    ask_for_huge_pages(base_, mapped_, kSmallPagesFirst);
  }
  file_size_ = grown;
  lock_up_to(needed);
  return true;
}

std::span<std::int16_t> Wav::samples() noexcept {
  // The header is 44 bytes and the mapping page-aligned, so the samples are 2-byte aligned.
  if (!base_) return {};
  return {reinterpret_cast<std::int16_t*>(base_ + WavWriter::kHeaderSize),
          (file_size_ - WavWriter::kHeaderSize) / 2};
}

void Wav::note_written(std::size_t count) const noexcept { keeper::note_length(keeper_id_, count, false); }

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
  keeper::note_length(keeper_id_, count, true);
}

double Wav::seconds() const noexcept {
  // Before finish() size_ is 0, and the unsigned subtraction below would wrap to a huge length.
  if (size_ < WavWriter::kHeaderSize) return 0.0;
  return static_cast<double>((size_ - WavWriter::kHeaderSize) / 2) / OUTPUT_RATE;
}

void Wav::keep_for(std::string_view account) const noexcept { keeper::set_account(keeper_id_, account); }

}  // namespace talko
