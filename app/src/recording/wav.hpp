#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "recording/recording_error.hpp"

namespace talko {

// The bytes of a finished recording's WAV file, grown while the recording runs: the 44-byte
// header, then the samples as they are mixed.
//
// They live in a memfd: memory, never disk, that this process maps and its keeper holds (by the
// descriptor alone), so the meeting outlives a crash of the app. The mapping is left out of core
// dumps. The whole address range a WAV file can use (its sizes are 32-bit) is mapped at once and
// the file grown under it, so the bytes never move and never exist twice. Where the system
// refuses that range, the mapping starts small and grows by remapping its pages, which moves no
// bytes either. The pages are locked out of swap a step ahead of the samples while the process's
// locked-memory budget lasts (util/locked_memory.hpp); the rest of a long meeting, and a mapping
// that grows, stay in ordinary memory. Move-only; not thread-safe.
class Wav {
 public:
  // A new, empty file, held by the keeper when one runs. Fails with RecordingError::kOutOfMemory
  // only if no memfd or not even a small mapping can be had.
  static std::expected<Wav, RecordingError> create();
  // The fallback alone: a small mapping that grows as samples are reserved.
  static std::expected<Wav, RecordingError> create_growing();
  // A meeting's file that outlived the app that recorded it: the memfd (taken over, also on
  // failure) with `samples` final samples after the header, its recording ended or not
  // (`finished`), already held by this process's keeper as `keeper_id` (0: not held). Answers the
  // finished file, its samples cut to what the memfd really holds.
  static std::expected<Wav, RecordingError> adopt(int fd, std::uint64_t samples, bool finished,
                                                  std::uint64_t keeper_id);

  Wav(Wav&& other) noexcept;
  Wav& operator=(Wav&& other) noexcept;
  Wav(const Wav&) = delete;
  Wav& operator=(const Wav&) = delete;
  // Frees the memory; the keeper lets go of the meeting.
  ~Wav();

  // Makes room for samples [0, count), count <= WavWriter::kMaxSamples. False when the memory
  // for it is refused; what was written stays.
  bool reserve(std::size_t count) noexcept;

  // The room reserved so far, native byte order until finish().
  std::span<std::int16_t> samples() noexcept;

  // Samples [0, count) are written and will not change: after a crash the meeting is kept up to
  // here.
  void note_written(std::size_t count) const noexcept;

  // Ends the file after `count` reserved samples: turns the samples into little-endian if
  // needed and writes the header with the sizes.
  void finish(std::size_t count) noexcept;

  // The whole file, once finished.
  std::span<const std::uint8_t> bytes() const noexcept { return {base_, size_}; }
  // Its length in seconds of sound, once finished.
  double seconds() const noexcept;

  // Whose meeting this is, for the keeper to hand over with it after a crash.
  void keep_for(std::string_view account) const noexcept;
  std::uint64_t keeper_id() const noexcept { return keeper_id_; }

 private:
  Wav(int fd, std::uint8_t* base, std::size_t mapped, std::size_t file_size) noexcept
      : fd_(fd), base_(base), mapped_(mapped), file_size_(file_size) {}
  void lock_up_to(std::size_t needed) noexcept;
  void release() noexcept;

  int fd_ = -1;
  std::uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;     // bytes of address space mapped at base_
  std::size_t file_size_ = 0;  // the memfd's length: what may be touched
  std::size_t size_ = 0;       // the finished file's length
  std::uint64_t keeper_id_ = 0;
  std::size_t locked_ = 0;  // bytes from base_ locked in memory
  bool lock_refused_ = false;
};

}  // namespace talko
