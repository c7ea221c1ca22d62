// talko mix: the mixdown on raw files, for scripts and benchmarks. Reads the two captured
// tracks as raw little-endian float32 and writes the WAV file that mix_to_wav would build from
// them, byte for byte. It runs the same one pass, but a window of the inputs at a time, read
// straight from the files, and writes each piece as it is done: the files' pages are never all
// in memory, and neither is the WAV.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/subcommands.hpp"
#include "lib/user_texts.hpp"
#include "recording/mixdown.hpp"
#include "recording/wav_writer.hpp"

namespace talko::cli {
namespace {

constexpr std::string_view kMixUsage =
    "usage: talko mix --mic FILE --mic-rate HZ --mic-channels N --system FILE --out FILE\n"
    "\n"
    "Mixes a microphone track (raw little-endian float32, N interleaved channels at HZ) with a\n"
    "system-audio track (raw little-endian float32, mono at 48000 Hz) into a mono 16-bit 48 kHz\n"
    "WAV file. Either input may be empty. On failure the reason goes to stderr and the exit\n"
    "status is 1; a command line that cannot be used exits with 2.\n";

// Output samples mixed per step: 32 KiB of WAV, and the input it needs, stay in the
// processor's second-level cache.
constexpr std::size_t kOutputStep = 16384;

// Files are read and written in pieces of at least this much: system calls are costly, and far
// more so inside some virtual machines.
constexpr std::size_t kIoBytes = std::size_t{1} << 18;
constexpr std::size_t kIoSamples = kIoBytes / sizeof(float);

// The most input samples one step may hold per track. Only absurd microphone rates come near
// it; the step then shrinks.
constexpr std::size_t kMaxWindowSamples = std::size_t{1} << 22;

struct MixOptions {
  std::string mic_path;
  std::uint32_t mic_rate = 0;
  std::uint16_t mic_channels = 0;
  std::string sys_path;
  std::string out_path;
};

// A positive decimal integer no larger than max, digits only.
std::optional<std::uint64_t> parse_positive(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

// Fails with a usage message; every option is required exactly once.
std::expected<MixOptions, std::string> parse_mix_options(const std::vector<std::string>& args) {
  std::optional<std::string> mic, rate, channels, sys, out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    std::optional<std::string>* slot = flag == "--mic"            ? &mic
                                       : flag == "--mic-rate"     ? &rate
                                       : flag == "--mic-channels" ? &channels
                                       : flag == "--system"       ? &sys
                                       : flag == "--out"          ? &out
                                                                  : nullptr;
    if (slot == nullptr) return std::unexpected("unknown option '" + flag + "'");
    if (i + 1 >= args.size()) return std::unexpected("option " + flag + " needs a value");
    if (slot->has_value()) return std::unexpected("option " + flag + " given twice");
    *slot = args[++i];
  }
  for (const auto& [value, flag] :
       {std::pair{&mic, "--mic"}, std::pair{&rate, "--mic-rate"}, std::pair{&channels, "--mic-channels"},
        std::pair{&sys, "--system"}, std::pair{&out, "--out"}}) {
    if (!value->has_value()) return std::unexpected(std::string("option ") + flag + " is required");
  }
  const auto rate_hz = parse_positive(*rate, UINT32_MAX);
  if (!rate_hz) return std::unexpected("--mic-rate must be a whole number of hertz from 1 to 4294967295");
  const auto count = parse_positive(*channels, UINT16_MAX);
  if (!count) return std::unexpected("--mic-channels must be a whole number from 1 to 65535");
  return MixOptions{std::move(*mic), static_cast<std::uint32_t>(*rate_hz), static_cast<std::uint16_t>(*count),
                    std::move(*sys), std::move(*out)};
}

std::string os_error(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads up to `bytes` into dst; returns how many arrived before end of file.
std::expected<std::size_t, std::string> read_fully(int fd, void* dst, std::size_t bytes,
                                                   const std::string& path) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::read(fd, static_cast<char*>(dst) + done, bytes - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error("cannot read", path));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string not_whole_samples(const std::string& path, std::size_t bytes) {
  return path + ": " + std::to_string(bytes) + " bytes is not a whole number of float32 samples";
}

// The raw little-endian float32 samples of one input file, handed out as a window that slides
// forward. A regular file is read as the window moves; a pipe is read whole when opened, since
// its length is needed before the mix can start, but never past the samples that already make
// the mix longer than a WAV file holds (`too_long`), so an endless one ends in that refusal
// instead of taking all memory. Anything else (a device such as /dev/zero, a directory, a
// socket) is refused.
class TrackReader {
 public:
  using TooLong = bool (*)(std::size_t samples, const MixOptions& opt);

  static std::expected<TrackReader, std::string> open(const std::string& path, TooLong too_long,
                                                      const MixOptions& opt) {
    TrackReader r;
    r.path_ = path;
    r.fd_ = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (r.fd_.get() < 0) return std::unexpected("talko mix: " + os_error("cannot open", path));
    struct stat st {};
    if (::fstat(r.fd_.get(), &st) != 0) return std::unexpected("talko mix: " + os_error("cannot read", path));
    if (S_ISREG(st.st_mode)) {
      const auto bytes = static_cast<std::size_t>(st.st_size);
      if (bytes % sizeof(float) != 0) return std::unexpected("talko mix: " + not_whole_samples(path, bytes));
      r.size_ = bytes / sizeof(float);
      ::posix_fadvise(r.fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      return r;
    }
    if (!S_ISFIFO(st.st_mode))
      return std::unexpected("talko mix: " + path + ": not a regular file or a pipe");
    // Straight into the samples, so the pipe's content is held once.
    std::size_t used = 0;  // bytes
    for (;;) {
      const std::size_t room = std::max<std::size_t>(kIoSamples, r.buf_.size()) * 2;
      r.buf_.resize(room);
      auto got = read_fully(r.fd_.get(), reinterpret_cast<char*>(r.buf_.data()) + used,
                            room * sizeof(float) - used, path);
      if (!got) return std::unexpected("talko mix: " + got.error());
      used += *got;
      if (too_long(used / sizeof(float), opt)) return std::unexpected(user_text(RecordingError::kTooLong));
      if (used < room * sizeof(float)) break;
    }
    if (used % sizeof(float) != 0) return std::unexpected("talko mix: " + not_whole_samples(path, used));
    r.size_ = used / sizeof(float);
    r.buf_.resize(r.size_);
    r.buf_.shrink_to_fit();
    r.held_ = r.size_;
    r.from_little_endian(0, r.size_);
    return r;
  }

  std::size_t size() const { return size_; }
  int fd() const { return fd_.get(); }

  // Samples from `begin` on, at least up to `end` (<= size()). begin and end never go back
  // from one call to the next.
  std::expected<std::span<const float>, std::string> window(std::size_t begin, std::size_t end) {
    if (end > first_ + held_) {
      if (begin >= first_ + held_) {   // nothing held is needed any more
        if (begin > first_ + held_ &&  // skipped input: move the file position past it
            ::lseek(fd_.get(), static_cast<off_t>(begin * sizeof(float)), SEEK_SET) < 0) {
          return std::unexpected(os_error("cannot read", path_));
        }
        first_ = begin;
        held_ = 0;
      } else if (begin > first_) {  // keep the samples still needed at the front
        const std::size_t drop = begin - first_;
        std::memmove(buf_.data(), buf_.data() + drop, (held_ - drop) * sizeof(float));
        first_ = begin;
        held_ -= drop;
      }
      // Read well ahead, so that reads are large and the move above is rare and short.
      const std::size_t want = std::min(size_, std::max(end, first_ + held_ + kIoSamples)) - first_;
      if (buf_.size() < want) buf_.resize(want);
      const std::size_t bytes = (want - held_) * sizeof(float);
      auto got = read_fully(fd_.get(), buf_.data() + held_, bytes, path_);
      if (!got) return std::unexpected(got.error());
      if (*got != bytes) return std::unexpected(path_ + ": the file shrank while it was read");
      from_little_endian(held_, want);
      held_ = want;
    }
    return std::span<const float>(buf_.data() + (begin - first_), first_ + held_ - begin);
  }

 private:
  void from_little_endian(std::size_t from, std::size_t to) {
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t k = from; k < to; ++k) {
        buf_[k] = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(buf_[k])));
      }
    }
  }

  std::string path_;
  Fd fd_;
  std::size_t size_ = 0;
  std::vector<float> buf_;
  std::size_t first_ = 0;  // track index of buf_[0]
  std::size_t held_ = 0;   // valid samples in buf_
};

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Output samples for the step at `first`: kOutputStep, fewer when the input that many need
// would not fit the window limit.
std::size_t step_length(const mixdown::MixLayout& layout, std::size_t first, std::size_t n) {
  const std::size_t per_frame = std::max<std::size_t>(layout.mic_channels, 1);
  std::size_t count = std::min(kOutputStep, n - first);
  while (count > 1) {
    const auto need = mixdown::inputs_for(layout, first, count);
    if ((need.mic_frame_end - need.mic_frame_begin) * per_frame <= kMaxWindowSamples) break;
    count /= 2;
  }
  return count;
}

// Mixes all `end` outputs through the two readers and writes them, in order, after the header.
std::expected<void, std::string> write_mix(const mixdown::MixLayout& layout, TrackReader& mic,
                                           TrackReader& sys, int out_fd, const std::string& out_path,
                                           std::size_t end) {
  const std::size_t per_frame = std::max<std::size_t>(layout.mic_channels, 1);
  std::vector<std::int16_t> pcm(kIoBytes / sizeof(std::int16_t));
  std::size_t pending = 0;  // samples in pcm not yet written
  auto flush = [&] {
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t k = 0; k < pending; ++k) pcm[k] = std::byteswap(pcm[k]);
    }
    const bool ok = write_all(out_fd, pcm.data(), pending * sizeof(std::int16_t));
    pending = 0;
    return ok;
  };
  for (std::size_t at = 0; at < end;) {
    const std::size_t count = step_length(layout, at, end);
    const auto need = mixdown::inputs_for(layout, at, count);
    mixdown::MixWindow window{{}, need.mic_frame_begin, {}, need.sys_begin};
    if (need.mic_frame_end > need.mic_frame_begin) {
      auto w =
          mic.window(need.mic_frame_begin * per_frame, std::min(need.mic_frame_end * per_frame, mic.size()));
      if (!w) return std::unexpected(w.error());
      window.mic = *w;
    }
    if (need.sys_end > need.sys_begin) {
      auto w = sys.window(need.sys_begin, need.sys_end);
      if (!w) return std::unexpected(w.error());
      window.sys = *w;
    }
    mixdown::mix_range(layout, window, at, std::span(pcm).subspan(pending, count));
    pending += count;
    at += count;
    if ((pcm.size() - pending < kOutputStep || at == end) && !flush()) {
      return std::unexpected(os_error("cannot write", out_path));
    }
  }
  return {};
}

// Whether two open or named files are the same file.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output may replace only a regular file, and never one of the inputs: the mix reads them
// while it writes. Answers the existing file's status, or none when there is no file yet.
std::expected<std::optional<struct stat>, std::string> check_output(const std::string& out_path, int mic_fd,
                                                                    int sys_fd) {
  struct stat out {};
  if (::lstat(out_path.c_str(), &out) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error("cannot use", out_path));
  }
  if (!S_ISREG(out.st_mode))
    return std::unexpected(out_path + ": not a regular file; the WAV goes only to one");
  for (const int fd : {mic_fd, sys_fd}) {
    struct stat in {};
    if (::fstat(fd, &in) == 0 && same_file(in, out)) {
      return std::unexpected(out_path + ": is one of the inputs");
    }
  }
  return out;
}

// A new file beside `target` (so that renaming it there is atomic), readable as `target` is or,
// when there is none yet, as a new file would be.
std::expected<std::pair<Fd, std::string>, std::string> create_beside(
    const std::string& target, const std::optional<struct stat>& existing) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string path = dir + "." + base + ".XXXXXX";
  Fd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error("cannot create a file beside", target));
  mode_t mode = 0;
  if (existing) {
    mode = existing->st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0644 & ~mask;
  }
  if (::fchmod(fd.get(), mode) != 0) {
    const std::string text = os_error("cannot create", path);
    ::unlink(path.c_str());
    return std::unexpected(text);
  }
  return std::pair{std::move(fd), std::move(path)};
}

// Mixes the two tracks into the file at out_path. The WAV is written to a new file beside it and
// renamed over it only once whole: a mix that fails or is refused leaves out_path as it was.
std::expected<void, std::string> mix_files(const MixOptions& opt) {
  // Each track alone already too long for the file: the mix of it could only be refused.
  const auto mic_too_long = [](std::size_t samples, const MixOptions& o) {
    return mixdown::mic_output_length({samples, o.mic_channels, o.mic_rate, 0}) > WavWriter::kMaxSamples;
  };
  const auto sys_too_long = [](std::size_t samples, const MixOptions&) {
    return samples > WavWriter::kMaxSamples;
  };
  auto mic = TrackReader::open(opt.mic_path, mic_too_long, opt);
  if (!mic) return std::unexpected(mic.error());
  auto sys = TrackReader::open(opt.sys_path, sys_too_long, opt);
  if (!sys) return std::unexpected(sys.error());
  const auto existing = check_output(opt.out_path, mic->fd(), sys->fd());
  if (!existing) return std::unexpected("talko mix: " + existing.error());
  const mixdown::MixLayout layout{mic->size(), opt.mic_channels, opt.mic_rate, sys->size()};
  const auto n = mixdown::checked_mixed_length(layout);
  if (!n) return std::unexpected(user_text(n.error()));  // the text the app shows

  auto created = create_beside(opt.out_path, *existing);
  if (!created) return std::unexpected("talko mix: " + created.error());
  auto& [out, temp_path] = *created;
  auto fail = [&temp_path](std::string text) {
    ::unlink(temp_path.c_str());
    return std::unexpected("talko mix: " + std::move(text));
  };
  const auto header = WavWriter::header(*n);
  if (!write_all(out.get(), header.data(), header.size()))
    return fail(os_error("cannot write", opt.out_path));

  if (auto mixed = write_mix(layout, *mic, *sys, out.get(), opt.out_path, *n); !mixed) {
    return fail(mixed.error());
  }
  if (::close(out.release()) != 0) return fail(os_error("cannot write", opt.out_path));
  if (::rename(temp_path.c_str(), opt.out_path.c_str()) != 0)
    return fail(os_error("cannot write", opt.out_path));
  return {};
}

}  // namespace

int run_mix(std::vector<std::string> args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kMixUsage.data(), stdout);
    return 0;
  }
  auto opt = parse_mix_options(args);
  if (!opt) {
    std::fprintf(stderr, "talko mix: %s\nTry 'talko mix --help'.\n", opt.error().c_str());
    return kUsageError;
  }
  if (auto mixed = mix_files(*opt); !mixed) {
    std::fprintf(stderr, "%s\n", mixed.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace talko::cli
