// What Python cannot reach: explicit start times and the non-drive channel kinds.
#include "ov/pulse/schedule.h"

#include <gtest/gtest.h>

#include "ov/common/errors.h"
#include "ov/common/testing/failing_alloc.h"

namespace ov_pulse {
namespace {

// Tests channel naming, explicit start times on a measure channel, refusal of pulses whose end
// overflows 64 bits, and that play leaves the schedule unchanged when an allocation fails.
TEST(PulseSchedule, ChannelNamesCarryTheirKindPrefix) {
  EXPECT_EQ(channel_name(ChannelKind::Drive, 0), "d0");
  EXPECT_EQ(channel_name(ChannelKind::Control, 3), "u3");
  EXPECT_EQ(channel_name(ChannelKind::Measure, 1), "m1");
  EXPECT_EQ(channel_name(ChannelKind::Acquire, 12), "a12");
}

TEST(PulseSchedule, ExplicitStartMayMoveAChannelEndBackwards) {
  PulseSchedule s("x");
  s.play(Waveform::square(100, 0.1), 0, ChannelKind::Measure);
  s.play(Waveform::square(10, 0.1), 0, ChannelKind::Measure, 20);
  s.play(Waveform::square(5, 0.1), 0, ChannelKind::Measure);
  // The third pulse follows the second's end, 20 + 10 = 30, not the first's 100.
  EXPECT_EQ(s.instructions()[2].start, 30u);
  EXPECT_EQ(s.duration(), 100u);  // the first pulse still ends last
  EXPECT_EQ(s.channels(), (std::vector<std::string>{"m0"}));
}

TEST(PulseSchedule, AnEndBeyond64BitsIsRefusedWithoutChange) {
  PulseSchedule s("x");
  const std::uint64_t max = ~std::uint64_t{0};
  // This pulse ends exactly at the largest time, which still fits.
  s.play(Waveform::square(max, 0.1), 0, ChannelKind::Drive);
  EXPECT_THROW(s.play(Waveform::square(1, 0.1), 0, ChannelKind::Drive), ov::ValueError);
  // (max - 1) + 2 overflows on a new channel d1, which must not appear afterwards.
  EXPECT_THROW(s.play(Waveform::square(2, 0.1), 1, ChannelKind::Drive, max - 1), ov::ValueError);
  EXPECT_EQ(s.n_instructions(), 1u);
  EXPECT_EQ(s.duration(), max);
  EXPECT_EQ(s.channels(), (std::vector<std::string>{"d0"}));
}

TEST(PulseSchedule, PlayThatRunsOutOfMemoryLeavesTheScheduleUnchanged) {
  PulseSchedule s("x");
  s.play(Waveform::square(10, 0.1), 0, ChannelKind::Drive);
  // A channel whose name does not fit a short string, so that naming it allocates.
  const std::uint64_t qubit = 123456789012345678ull;
  const int failures = ov::testing::for_each_failing_allocation(
      [&] { s.play(Waveform::gaussian(20, 4.0, 0.5), qubit, ChannelKind::Control); },
      [&] {
        // After a refused attempt the schedule still holds only the first pulse and channel d0.
        EXPECT_EQ(s.n_instructions(), 1u);
        EXPECT_EQ(s.channels(), (std::vector<std::string>{"d0"}));
      });
  EXPECT_GT(failures, 0);
  // The final play succeeds and adds the long Control channel name.
  EXPECT_EQ(s.channels(), (std::vector<std::string>{"d0", "u123456789012345678"}));
  // The Control pulse starts at 0 on its fresh channel and ends at 20, after d0's end of 10.
  EXPECT_EQ(s.duration(), 20u);
}

}  // namespace
}  // namespace ov_pulse
