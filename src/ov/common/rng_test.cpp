// The seeded generator's stream is part of the contract: seeded results must never change.
#include "ov/common/rng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ov {
namespace {

TEST(ChaChaBlock, MatchesRfc8439BlockVectorWithTwentyRounds) {
  // RFC 8439 section 2.3.2: key 00 01 .. 1f, block counter 1, nonce
  // 00:00:00:09:00:00:00:4a:00:00:00:00.
  const std::uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                                0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const std::uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                      0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                      0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  std::uint32_t out[16];
  chacha_block(in, out, 20);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << "word " << i;
}

struct SeedCase {
  std::uint64_t seed;
  std::uint32_t first_u32[2];
  std::uint64_t third_u64;       // after two u32 and one u64
  std::uint64_t straddling;      // the u64 drawn after 63 u32: words 63 and 64 of the stream
  std::uint32_t after_straddle;  // word 65
};

// Values cross-checked against an independent implementation of the same definition.
const SeedCase kSeeds[] = {
    {0, {0xcd2c6f7f, 0xbb2a3fb2}, 0x069dc102cf310a16, 0x4c0bcc72fa202be2, 0xeadd98ee},
    {1, {0xd3301861, 0xf9681a64}, 0x6d8fc15a3248c9da, 0x06cc05a33c25aa00, 0xf4c4c9f5},
    {42, {0x222724a2, 0x86cc7763}, 0xa2ef6071de5134d1, 0xee66b7a9e373bd00, 0xec0619b0},
    {~std::uint64_t{0},
     {0x2e3d5fb8, 0x0fa79848},
     0x12a43d6f65c61658,
     0xdc379ad163096e3e,
     0x7e139e29},
};

TEST(ChaChaRng, SeededStreamRegression) {
  for (const auto& c : kSeeds) {
    ChaChaRng rng(c.seed);
    EXPECT_EQ(rng.next_u32(), c.first_u32[0]) << c.seed;
    EXPECT_EQ(rng.next_u32(), c.first_u32[1]) << c.seed;
    (void)rng.next_u64();
    EXPECT_EQ(rng.next_u64(), c.third_u64) << c.seed;
  }
}

TEST(ChaChaRng, U64StraddlingTwoBatchesTakesLowHalfFromTheOldBatch) {
  for (const auto& c : kSeeds) {
    ChaChaRng rng(c.seed);
    for (int i = 0; i < ChaChaRng::kBatchWords - 1; ++i) (void)rng.next_u32();
    EXPECT_EQ(rng.next_u64(), c.straddling) << c.seed;
    EXPECT_EQ(rng.next_u32(), c.after_straddle) << c.seed;
  }
}

TEST(ChaChaRng, FloatBitAndRangeRules) {
  ChaChaRng a(0), b(0);
  const std::uint64_t x = b.next_u64();
  EXPECT_EQ(a.next_f64(), static_cast<double>(x >> 11) / 9007199254740992.0);
  const std::uint32_t w = b.next_u32();
  EXPECT_EQ(a.next_bit(), (w >> 31) == 1);

  // m = 1 always gives 0.
  ChaChaRng r(7);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(r.uniform(1), 0u);
}

TEST(ChaChaRng, UniformIntegerRegression) {
  // Values and the number of 64-bit draws consumed (rejections included), cross-checked against
  // an independent implementation: a power of two is rejected too when its low half is past the
  // zone, and a range just above 2^63 rejects almost half of all draws.
  struct Case {
    std::uint64_t seed, m;
    std::vector<std::uint64_t> values;
    int draws;
  };
  const Case cases[] = {
      {3, 6, {0, 2, 1, 2, 1, 2, 2, 3}, 11},
      {3, 8, {1, 3, 3, 5, 4, 4, 7, 7}, 14},
      {5, 1000003, {342127, 6618, 652964, 748142, 365521}, 6},
      {11,
       (std::uint64_t{1} << 63) + 1,
       {7961956432376616310u, 1761973827335437016u, 4032865620120879318u, 7758504765293077578u},
       6},
  };
  for (const auto& c : cases) {
    ChaChaRng rng(c.seed), shadow(c.seed);
    for (auto v : c.values) EXPECT_EQ(rng.uniform(c.m), v) << c.seed << " " << c.m;
    for (int i = 0; i < c.draws; ++i) (void)shadow.next_u64();
    EXPECT_EQ(rng.next_u32(), shadow.next_u32()) << "draws consumed for m = " << c.m;
  }
}

TEST(ChaChaRng, KeyBytesAreLittleEndianWords) {
  std::uint8_t bytes[32];
  const auto key = pcg32_key(42);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(key[i / 4] >> (8 * (i % 4)));
  ChaChaRng from_bytes = ChaChaRng::from_key_bytes(bytes);
  ChaChaRng seeded(42);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(from_bytes.next_u32(), seeded.next_u32());
}

TEST(ChaChaRng, StreamNumberFillsTheNonceWords) {
  // Stream 0 is the plain seeded stream; stream s is the same key with s in words 14 and 15.
  ChaChaRng plain(9), zero(9, 0), far(9, 0x0000000500000003);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(plain.next_u32(), zero.next_u32());
  std::uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  const auto key = pcg32_key(9);
  for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
  in[12] = in[13] = 0;
  in[14] = 3;
  in[15] = 5;
  std::uint32_t out[16];
  chacha_block(in, out, ChaChaRng::kRounds);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(far.next_u32(), out[i]) << "word " << i;
}

TEST(ChaChaLanes, EachLaneGivesTheTopBitsOfItsSeedsStream) {
  // Seeds across the 2^64 wrap, and blocks past the generator's four-block batch.
  std::uint64_t seeds[ChaChaLanes::kLanes];
  for (int l = 0; l < ChaChaLanes::kLanes; ++l) seeds[l] = ~std::uint64_t{0} - 5 + 3 * l;
  const ChaChaLanes lanes(seeds);
  std::vector<ChaChaRng> streams;
  for (auto s : seeds) streams.emplace_back(s);
  for (std::uint64_t block = 0; block < 9; ++block) {
    std::uint16_t bits[16];
    lanes.sign_bits(block, bits);
    for (int w = 0; w < 16; ++w) {
      for (int l = 0; l < ChaChaLanes::kLanes; ++l) {
        EXPECT_EQ((bits[w] >> l) & 1, streams[l].next_bit() ? 1 : 0)
            << "block " << block << " word " << w << " lane " << l;
      }
    }
  }
}

TEST(StreamRng, StreamZeroIsTheSeededStreamAndResumesAnywhere) {
  const auto key = pcg32_key(9);
  ChaChaRng seeded(9);
  StreamRng zero(key, 0);
  std::vector<std::uint32_t> words;
  for (int i = 0; i < 150; ++i) {  // across batches of four blocks
    words.push_back(seeded.next_u32());
    EXPECT_EQ(zero.next_u32(), words.back()) << i;
  }
  StreamRng resumed(key, 0, 37);
  EXPECT_EQ(resumed.next_u64(), std::uint64_t{words[38]} << 32 | words[37]);
  EXPECT_EQ(resumed.position(), 39u);
  StreamRng other(key, 1);
  ChaChaRng numbered(9, 1);  // one keystream per stream number, whichever generator reads it
  int same = 0;
  for (int i = 0; i < 150; ++i) {
    const std::uint32_t word = other.next_u32();
    EXPECT_EQ(word, numbered.next_u32()) << i;
    if (i < 32) same += word == words[i];
  }
  EXPECT_LT(same, 2);
}

}  // namespace
}  // namespace ov
