// ChaCha stream generator and its draw rules.
#include "ov/common/rng.h"

#include <sys/random.h>

#if defined(__AVX512F__) || defined(__AVX2__)
#include <immintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <cstring>

#include "ov/common/errors.h"

namespace ov {
namespace {

// Adds, XORs and rotates by 16, 12, 8 and 7 in place on four of the sixteen state words.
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
  // Each pass is two rounds, a column round and then a diagonal round, so an odd count is rounded
  // up by one.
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
  // The input state is added back after the rounds, as the ChaCha block function requires.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

namespace {

// Block `block` of stream `stream` under `key`: both generators read the same keystream, so a
// per-shot stream 0 and the plain seeded generator agree word for word.
void keystream_block(const std::array<std::uint32_t, 8>& key, std::uint64_t stream,
                     std::uint64_t block, std::uint32_t out[16]) {
  std::uint32_t state[16];
  for (int i = 0; i < 4; ++i) state[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) state[4 + i] = key[i];
  // Words 12 and 13 hold the 64-bit block counter, low half first, and words 14 and 15 hold the
  // stream number.
  state[12] = static_cast<std::uint32_t>(block);
  state[13] = static_cast<std::uint32_t>(block >> 32);
  state[14] = static_cast<std::uint32_t>(stream);
  state[15] = static_cast<std::uint32_t>(stream >> 32);
  chacha_block(state, out, ChaChaRng::kRounds);
}

}  // namespace

std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed) {
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> key{};
  std::uint64_t s = seed;
  for (auto& word : key) {
    // Each key word takes one step of a 64-bit linear congruential state, so the same seed always
    // gives the same eight words.
    s = s * kMul + kInc;
    // After the shift by 27, the cast keeps the low 32 of the remaining 37 bits.
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    // The top five state bits give a rotation from 0 to 31.
    word = std::rotr(xorshifted, static_cast<int>(s >> 59));
  }
  return key;
}

ChaChaRng::ChaChaRng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream)
    : key_(key), stream_(stream) {}

ChaChaRng ChaChaRng::from_key_bytes(const std::uint8_t bytes[32]) {
  std::array<std::uint32_t, 8> key{};
  for (int i = 0; i < 8; ++i) {
    // Little-endian: bytes 01 02 03 04 give the word 0x04030201.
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
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked, so the loop continues until all 32 are filled.
    // An interrupted call (EINTR) is retried, and any other error fails the requirement.
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      OV_REQUIRE(errno == EINTR, "The operating system's entropy source failed (errno {})", errno);
      continue;
    }
    got += static_cast<std::size_t>(r);
  }
  return from_key_bytes(bytes);
}

void ChaChaRng::refill() {
  // Consecutive counters are used across refills, so no keystream block is generated twice for one
  // key and stream.
  for (int b = 0; b < kBlocksPerBatch; ++b)
    keystream_block(key_, stream_, block_counter_++, buffer_.data() + 16 * b);
  index_ = 0;
}

std::uint64_t ChaChaRng::entropy_seed() {
  // Each thread seeds its own generator from the operating system once, and later calls only draw
  // from it.
  thread_local ChaChaRng generator = from_entropy();
  return generator.next_u64();
}

std::uint32_t ChaChaRng::next_u32() {
  if (index_ >= kBatchWords) refill();
  return buffer_[index_++];
}

std::uint64_t ChaChaRng::next_u64() {
  // The low word is drawn first, so the result is two consecutive stream words with the earlier
  // one in bits 0 to 31.
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return high << 32 | low;
}

// The top 53 bits are scaled by 2^-53, so results lie in [0, 1) in steps of 2^-53 and never reach
// 1.0.
double ChaChaRng::next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

StreamRng::StreamRng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream,
                     std::uint64_t position)
    : key_(key), stream_(stream), position_(position) {}

std::uint32_t StreamRng::next_u32() {
  // Random access into the keystream: position 37 is word 5 of block 2. A block is regenerated
  // only when the position moves into a different block.
  const std::uint64_t block = position_ / 16;
  if (block != block_) {
    keystream_block(key_, stream_, block, words_.data());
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

// Takes the top bit of the next stream word.
bool ChaChaRng::next_bit() { return (next_u32() >> 31) != 0; }

std::uint64_t ChaChaRng::uniform(std::uint64_t m) {
  OV_REQUIRE(m >= 1, "uniform draw from an empty range");
  // zone + 1 is m shifted left until its top bit is set, that is m·2^k with k = countl_zero(m).
  // Accepting only a low product half of at most zone gives every result exactly 2^k draws, and at
  // least half of all draws are accepted. For m = 3, k is 62, zone is 3·2^62 − 1, and one draw in
  // four is rejected. For m = 1 the result is always 0, accepted when the draw is below 2^63.
  const std::uint64_t zone = (m << std::countl_zero(m)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * m;
    if (static_cast<std::uint64_t>(product) <= zone)
      return static_cast<std::uint64_t>(product >> 64);
  }
}

namespace {

// One 32-bit word in each of the sixteen lanes. The compiler maps the type onto whatever vector
// registers the target has (one AVX-512 register, two AVX2 ones, or four SSE ones).
using Lanes = std::uint32_t __attribute__((vector_size(64)));

// Shift counts used here are 7 to 16, so neither shift reaches the lane width.
inline Lanes rotl(Lanes x, int n) { return (x << n) | (x >> (32 - n)); }

inline void quarter_round(Lanes* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 7);
}

// Bit l of the result is the top bit of lane l. On the AVX2 path the first half gives lanes 0 to 7
// and the second gives lanes 8 to 15.
inline std::uint16_t top_bits(Lanes v) {
#if defined(__AVX512DQ__)
  return static_cast<std::uint16_t>(_mm512_movepi32_mask((__m512i)v));
#elif defined(__AVX2__)
  const auto* half = reinterpret_cast<const __m256i*>(&v);
  const auto low = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(half[0])));
  const auto high = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(half[1])));
  return static_cast<std::uint16_t>(low | high << 8);
#else
  std::uint16_t bits = 0;
  for (int l = 0; l < ChaChaLanes::kLanes; ++l) bits |= static_cast<std::uint16_t>((v[l] >> 31) << l);
  return bits;
#endif
}

}  // namespace

ChaChaLanes::ChaChaLanes(const std::uint64_t seeds[kLanes]) {
  for (int l = 0; l < kLanes; ++l) {
    const auto key = pcg32_key(seeds[l]);
    // Stored transposed: key_[i] holds key word i of every lane, so one copy fills state word 4+i
    // for all sixteen lanes.
    for (int i = 0; i < 8; ++i) key_[i][l] = key[i];
  }
}

// The block function of chacha_block, word by word across the lanes, with the same state
// layout as refill(): constants, key, 64-bit block counter, stream number 0.
void ChaChaLanes::sign_bits(std::uint64_t block, std::uint16_t out[16]) const {
  Lanes in[16];
  // Adding a scalar to a zero vector broadcasts it to every lane.
  for (int i = 0; i < 4; ++i) in[i] = Lanes{} + kSigma[i];
  for (int i = 0; i < 8; ++i) std::memcpy(&in[4 + i], key_[i], sizeof(Lanes));
  in[12] = Lanes{} + static_cast<std::uint32_t>(block);
  in[13] = Lanes{} + static_cast<std::uint32_t>(block >> 32);
  in[14] = Lanes{};
  in[15] = Lanes{};
  Lanes x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int r = 0; r < ChaChaRng::kRounds; r += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Bit l of out[i] is the top bit of keystream word i of this block for lane l's key, the same
  // bit next_bit takes from that word.
  for (int i = 0; i < 16; ++i) out[i] = top_bits(x[i] + in[i]);
}

}  // namespace ov
