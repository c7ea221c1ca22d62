// The keeper as the app meets it: a real keeper process forked by the test, told of meetings
// over its socket, left without a goodbye (the app "crashed") and then taken over by this process
// as the next launch; and the meeting's file in a memfd that core dumps leave out.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "keeper/keeper_link.hpp"
#include "keeper/keeper_process.h"
#include "keeper/keeper_protocol.h"
#include "recording/wav.hpp"
#include "recording/wav_writer.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;

// Each test's keeper gets a session of its own (its socket is named for the runtime directory),
// so tests running side by side never meet each other's.
class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/talko-keeper-test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtime_ = dir;
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
  }
  void TearDown() override { ::rmdir(runtime_.c_str()); }

  // A keeper of the "crashed" app: its socket, and its pid.
  int start_keeper(pid_t& pid) {
    const int fd = talko_keeper_start(&pid);
    EXPECT_GE(fd, 0);
    return fd;
  }
  static void say(int fd, std::uint32_t op, std::uint64_t id, std::uint64_t samples = 0, int memfd = -1,
                  std::string_view account = {}) {
    talko_keeper_msg msg{};
    msg.op = op;
    msg.id = id;
    msg.samples = samples;
    msg.account_len = static_cast<std::uint32_t>(account.size());
    account.copy(msg.account, account.size());
    ASSERT_EQ(talko_keeper_send(fd, &msg, memfd, 0), 1);
  }
  static int memfd_with(const std::string& bytes) {
    const int fd = ::memfd_create("test-meeting", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
  }
  static int exit_status(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Takes over as the next launch would, until the old keeper has put up its socket.
  static std::vector<keeper::Recovered> take_over() {
    for (int i = 0; i < 200; ++i) {
      keeper::take_over_crashed_launch();
      auto got = keeper::take_recovered();
      if (!got.empty()) return got;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  std::string runtime_;
};

TEST_F(KeeperTest, MeetingsLeftWithoutAGoodbyeGoToTheNextLaunchAsTheyStoodAndTheOldKeeperEnds) {
  pid_t old_keeper = 0;
  const int app = start_keeper(old_keeper);
  const std::string recording(WavWriter::kHeaderSize + 2 * 1000, 'r'),
      finished(WavWriter::kHeaderSize + 20, 'f');
  const int a = memfd_with(recording), b = memfd_with(finished), c = memfd_with("dropped");
  say(app, TALKO_KEEPER_HOLD, 7, 0, a);
  say(app, TALKO_KEEPER_HOLD, 8, 10, b, "b@t");
  say(app, TALKO_KEEPER_HOLD, 9, 0, c);
  say(app, TALKO_KEEPER_LENGTH, 7, 1000);
  say(app, TALKO_KEEPER_ACCOUNT, 7, 0, -1, "a@t");
  say(app, TALKO_KEEPER_FREE, 9);
  talko_keeper_msg done{};
  done.op = TALKO_KEEPER_LENGTH;
  done.id = 8;
  done.samples = 10;
  done.finished = 1;
  ASSERT_EQ(talko_keeper_send(app, &done, -1, 0), 1);
  for (const int fd : {a, b, c, app}) ::close(fd);  // the app is gone, the memfds with it

  keeper::start();  // this launch's own keeper, which must hold them before the old one lets go
  auto got = take_over();
  ASSERT_EQ(got.size(), 2u);
  std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return x.samples > y.samples; });
  EXPECT_EQ(got[0].samples, 1000u);
  EXPECT_EQ(got[0].account, "a@t");
  EXPECT_FALSE(got[0].finished);
  EXPECT_EQ(got[1].samples, 10u);
  EXPECT_EQ(got[1].account, "b@t");
  EXPECT_TRUE(got[1].finished);
  for (const auto& r : got) {
    EXPECT_NE(r.id, 0u) << "held by this launch's keeper";
    std::string bytes(r.samples == 1000 ? recording.size() : finished.size(), '\0');
    ASSERT_EQ(::pread(r.fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(bytes, r.samples == 1000 ? recording : finished);
    ::close(r.fd);
  }
  EXPECT_EQ(exit_status(old_keeper), 0);
}

TEST_F(KeeperTest, AGoodbyeOrAnEndHoldingNothingEndsTheKeeperAndLeavesNothingBehind) {
  for (const bool goodbye : {true, false}) {
    pid_t pid = 0;
    const int app = start_keeper(pid);
    const int a = memfd_with("meeting");
    say(app, TALKO_KEEPER_HOLD, 1, 0, a);
    // A clean quit, or the app ending once its last meeting was sent or discarded.
    say(app, goodbye ? TALKO_KEEPER_BYE : TALKO_KEEPER_FREE, 1);
    if (!goodbye) ::close(app);
    EXPECT_EQ(exit_status(pid), 0) << goodbye;
    ::close(a);
    if (goodbye) ::close(app);
    keeper::take_over_crashed_launch();
    EXPECT_TRUE(keeper::take_recovered().empty()) << goodbye;
  }
}

// Where the meeting's file lives: one mapping of a memfd, marked for core dumps to leave out.
std::string mapping_flags_of(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    if (std::sscanf(line.c_str(), "%lx%c%lx ", &from, &dash, &to) == 3 && dash == '-') {
      const auto at = reinterpret_cast<unsigned long>(address);
      inside = at >= from && at < to && line.find("memfd:talko-meeting") != std::string::npos;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

TEST(WavMemory, TheMeetingLivesInAMemfdThatCoreDumpsLeaveOut) {
  auto wav = Wav::create();
  ASSERT_TRUE(wav);
  ASSERT_TRUE(wav->reserve(48000 * 240));  // past the first room: the file grows under the mapping
  wav->samples()[48000 * 240 - 1] = 1234;
  const std::string flags = mapping_flags_of(wav->samples().data());
  ASSERT_FALSE(flags.empty()) << "no memfd mapping holds the samples";
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
  wav->finish(48000 * 240);
  EXPECT_EQ(wav->bytes().size(), WavWriter::kHeaderSize + 2 * 48000 * 240);
  EXPECT_EQ(wav->bytes().back(), 1234 >> 8);
}

// A memfd as a crashed recording left it: room for `room` samples, the first `written` of
// them counting up, and no header yet.
int crashed_recording(std::size_t room, std::size_t written) {
  const int fd = ::memfd_create("talko-meeting", MFD_CLOEXEC);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(WavWriter::kHeaderSize + 2 * room)), 0);
  std::vector<std::int16_t> samples(written);
  for (std::size_t i = 0; i < written; ++i) samples[i] = static_cast<std::int16_t>(i);
  EXPECT_EQ(::pwrite(fd, samples.data(), 2 * written, WavWriter::kHeaderSize),
            static_cast<ssize_t>(2 * written));
  return fd;
}

TEST(WavMemory, AnAdoptedMeetingIsWhatItsRecordingHadMixedCutToWhatTheMemfdHolds) {
  const struct {
    std::uint64_t vouched;  // samples the keeper says are final
    std::size_t room, written, expected;
  } cases[] = {
      {24000, 100000, 30000, 24000},  // the last round was still being written
      {90000, 60000, 60000, 60000},   // a length beyond the file is cut to it
      {0, 1000, 0, 0},
  };
  for (const auto& c : cases) {
    auto wav = Wav::adopt(crashed_recording(c.room, c.written), c.vouched, false, 0);
    ASSERT_TRUE(wav) << c.vouched;
    const auto bytes = wav->bytes();
    ASSERT_EQ(bytes.size(), WavWriter::kHeaderSize + 2 * c.expected) << c.vouched;
    const auto header = WavWriter::header(c.expected);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << c.vouched;
    if (c.expected > 0) {
      std::int16_t last = 0;
      std::memcpy(&last, bytes.data() + bytes.size() - 2, 2);
      EXPECT_EQ(last, static_cast<std::int16_t>(c.expected - 1)) << c.vouched;
    }
  }
  EXPECT_FALSE(Wav::adopt(::memfd_create("empty", MFD_CLOEXEC), 10, false, 0)) << "no room for a header";
}

TEST(WavMemory, AFinishedMeetingIsAdoptedAsTheFileItWas) {
  auto wav = Wav::create();
  ASSERT_TRUE(wav && wav->reserve(24000));
  for (std::size_t i = 0; i < 24000; ++i) wav->samples()[i] = static_cast<std::int16_t>(3 * i);
  wav->finish(24000);
  const std::vector<std::uint8_t> before(wav->bytes().begin(), wav->bytes().end());
  // The keeper's copy of its memfd, as a new launch gets it.
  const int fd = crashed_recording(0, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(before.size())), 0);
  ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
  auto adopted = Wav::adopt(fd, 24000, true, 0);
  ASSERT_TRUE(adopted);
  EXPECT_TRUE(std::ranges::equal(adopted->bytes(), before));
}

}  // namespace
}  // namespace talko
