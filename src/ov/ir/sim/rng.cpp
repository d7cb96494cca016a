// ChaCha stream generator and its draw rules.
#include "ov/ir/sim/rng.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// The ChaCha quarter round: add, xor, then rotate by 16, 12, 8 and 7, in that order.
inline void quarter_round(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

// "expand 32-byte k" as four little-endian words.
constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

}  // namespace

void chacha_block(const std::uint32_t in[16], std::uint32_t out[16], int rounds) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  // Each pass does one column round and one diagonal round, so `rounds` counts single rounds. An
  // odd count rounds up, since 3 runs passes at r = 0 and 2.
  for (int r = 0; r < rounds; r += 2) {
    quarter_round(x, 0, 4, 8, 12);  // columns
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);  // diagonals
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input words back is the ChaCha feed-forward. Without it the output could be run
  // backwards to the key.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

// Turns one 64-bit seed into a 256-bit key. Each of the eight words is a PCG32 output of a linear
// congruential state that steps before the word is taken. The first word therefore already comes
// from seed * kMul + kInc.
std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed) {
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> key{};
  std::uint64_t s = seed;
  for (auto& word : key) {
    s = s * kMul + kInc;
    // The xorshift-high, random-rotate output step: the top 5 bits of the state choose the
    // rotation.
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    word = std::rotr(xorshifted, static_cast<int>(s >> 59));
  }
  return key;
}

ChaChaRng::ChaChaRng(const std::array<std::uint32_t, 8>& key) : key_(key) {}

ChaChaRng ChaChaRng::from_key_bytes(const std::uint8_t bytes[32]) {
  std::array<std::uint32_t, 8> key{};
  for (int i = 0; i < 8; ++i) {
    // Little-endian: byte 4i becomes the low byte of word i.
    key[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
             static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
             static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
             static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return ChaChaRng(key);
}

ChaChaRng ChaChaRng::from_entropy() {
  std::uint8_t bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or fail with EINTR. The loop keeps going until all
  // 32 bytes are filled, and any other errno is an internal failure.
  while (got < sizeof bytes) {
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      OV_REQUIRE(errno == EINTR, "The operating system's entropy source failed (errno {})", errno);
      continue;
    }
    got += static_cast<std::size_t>(r);
  }
  return from_key_bytes(bytes);
}

// Each refill produces kBlocksPerBatch consecutive blocks of stream 0. The 64-bit counter in words
// 12 and 13 carries on across refills, so one generator never repeats a block.
void ChaChaRng::refill() {
  std::uint32_t state[16];
  for (int i = 0; i < 4; ++i) state[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) state[4 + i] = key_[i];
  state[14] = 0;  // stream number 0
  state[15] = 0;
  for (int b = 0; b < kBlocksPerBatch; ++b) {
    state[12] = static_cast<std::uint32_t>(block_counter_);
    state[13] = static_cast<std::uint32_t>(block_counter_ >> 32);
    chacha_block(state, buffer_.data() + 16 * b, kRounds);
    ++block_counter_;
  }
  index_ = 0;
}

std::uint32_t ChaChaRng::next_u32() {
  if (index_ >= kBatchWords) refill();
  return buffer_[index_++];
}

std::uint64_t ChaChaRng::next_u64() {
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  // The first word drawn is the low half.
  return high << 32 | low;
}

// The top 53 bits scaled by 2^-53 give a double in [0, 1) that is a multiple of 2^-53.
double ChaChaRng::next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

StreamRng::StreamRng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream,
                     std::uint64_t position)
    : key_(key), stream_(stream), position_(position) {}

// Gives random access to a stream: position_ counts words, and word p lies in block p / 16. A
// block is computed only when the position moves into a new one. The stream number in words 14 and
// 15 keeps streams that share one key apart.
std::uint32_t StreamRng::next_u32() {
  const std::uint64_t block = position_ / 16;
  if (block != block_) {
    std::uint32_t state[16];
    for (int i = 0; i < 4; ++i) state[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) state[4 + i] = key_[i];
    state[12] = static_cast<std::uint32_t>(block);
    state[13] = static_cast<std::uint32_t>(block >> 32);
    state[14] = static_cast<std::uint32_t>(stream_);
    state[15] = static_cast<std::uint32_t>(stream_ >> 32);
    chacha_block(state, words_.data(), ChaChaRng::kRounds);
    block_ = block;
  }
  return words_[position_++ % 16];
}

std::uint64_t StreamRng::next_u64() {
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return high << 32 | low;
}

double StreamRng::next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

// The top bit of one 32-bit word.
bool ChaChaRng::next_bit() { return (next_u32() >> 31) != 0; }

std::uint64_t ChaChaRng::uniform(std::uint64_t m) {
  // m = 0 has no result, and countl_zero(0) would be 64, making the shift undefined.
  OV_REQUIRE(m >= 1, "uniform draw from an empty range");
  // The high 64 bits of next_u64() * m always lie in [0, m). A draw whose low 64 bits exceed zone
  // is redrawn. Example: for m = 3, countl_zero is 62, so zone = 3·2^62 − 1.
  const std::uint64_t zone = (m << std::countl_zero(m)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * m;
    if (static_cast<std::uint64_t>(product) <= zone)
      return static_cast<std::uint64_t>(product >> 64);
  }
}

}  // namespace ov_ir
