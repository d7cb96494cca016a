// The seeded generator shared by every seeded operation: the ChaCha stream with 12 rounds,
// keyed from a 64-bit seed by the PCG32 expansion, with fixed rules for each kind of draw so
// that seeded results are reproducible bit for bit on any machine and thread count.
#pragma once

#include <array>
#include <cstdint>

namespace ov {

// The ChaCha block function with `rounds` rounds (a multiple of 2) on a 16-word input state:
// out = rounds(in) + in, word by word.
void chacha_block(const std::uint32_t in[16], std::uint32_t out[16], int rounds);

// Eight key words from a 64-bit seed.
std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed);

class ChaChaRng {
 public:
  static constexpr int kRounds = 12;
  static constexpr int kBlocksPerBatch = 4;
  static constexpr int kBatchWords = 16 * kBlocksPerBatch;

  explicit ChaChaRng(std::uint64_t seed) : ChaChaRng(pcg32_key(seed)) {}
  // `stream` selects one of 2^64 independent streams under the same key (the ChaCha nonce
  // words); stream 0 is the plain seeded stream. Work split into fixed blocks gives block b
  // stream b, so seeds s and s + 1 never share a block's draws.
  ChaChaRng(std::uint64_t seed, std::uint64_t stream) : ChaChaRng(pcg32_key(seed), stream) {}
  explicit ChaChaRng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream = 0);
  // 32 bytes of key material, read as eight little-endian words.
  static ChaChaRng from_key_bytes(const std::uint8_t bytes[32]);
  // Keyed from the operating system's entropy source.
  static ChaChaRng from_entropy();

  std::uint32_t next_u32();
  // Two words, the first as the low half; a batch boundary between them is crossed as if the
  // stream were one sequence.
  std::uint64_t next_u64();
  // Uniform in [0, 1) with 53 random bits.
  double next_f64();
  // The most significant bit of a 32-bit draw.
  bool next_bit();
  // Uniform in 0 .. m-1 (m >= 1), by widening multiplication with rejection.
  std::uint64_t uniform(std::uint64_t m);

  // A seed drawn from a per-thread entropy-keyed generator, for unseeded calls.
  static std::uint64_t entropy_seed();

 private:
  void refill();

  std::array<std::uint32_t, 8> key_;
  std::uint64_t stream_;
  std::uint64_t block_counter_ = 0;
  std::array<std::uint32_t, kBatchWords> buffer_{};
  int index_ = kBatchWords;  // empty: the first draw refills
};

// Sixteen seeded generators side by side, one per lane, computing their blocks together: for
// samplers that take the same draws from one stream per shot. Only the draws' top bits are
// given out, as next_bit() reads them: bit l of out[w] after sign_bits(b, out) is the top bit
// of the (16b + w)-th 32-bit draw of ChaChaRng(seeds[l]).
class ChaChaLanes {
 public:
  static constexpr int kLanes = 16;

  explicit ChaChaLanes(const std::uint64_t seeds[kLanes]);
  void sign_bits(std::uint64_t block, std::uint16_t out[16]) const;

 private:
  alignas(64) std::uint32_t key_[8][kLanes];  // [key word][lane]
};

// One of many independent streams under one seed: the ChaChaRng keystream of stream `stream`,
// read one block at a time from word `position` on, with the draw rules of ChaChaRng. Its whole
// state is (stream, position), so a caller can keep one per shot in a few bytes and resume it
// later, and a shot's draws never depend on what other shots drew or in which order they were
// served. It refers to `key`, which must outlive it.
class StreamRng {
 public:
  StreamRng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream,
            std::uint64_t position = 0);
  std::uint32_t next_u32();
  std::uint64_t next_u64();  // two words, the first as the low half
  double next_f64();         // (x >> 11) * 2^-53
  std::uint64_t position() const { return position_; }

 private:
  const std::array<std::uint32_t, 8>& key_;
  std::uint64_t stream_, position_;
  std::uint64_t block_ = ~std::uint64_t{0};  // the block held in words_
  std::array<std::uint32_t, 16> words_{};
};

}  // namespace ov
