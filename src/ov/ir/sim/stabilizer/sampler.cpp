// Bit-sliced shots: every operation of a batch acts on all its shots at once, one bit lane per
// shot, so an outcome costs one XOR per term of its form for 256 shots together.
#include "ov/ir/sim/stabilizer/sampler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ov/ir/sim/rng.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// One bit per shot of a batch: bit 16g + l (byte 2g + l / 8) is shot 16g + l, lane l of the
// g-th group of generators.
using Word = u64 __attribute__((vector_size(32)));
static_assert(sizeof(Word) * 8 == kShotsPerBatch);
constexpr u64 kLanes = ChaChaLanes::kLanes;

// The 8x8 bit matrix whose row i is byte i, transposed: bit t of byte i moves to bit i of byte t.
inline u64 transpose8(u64 x) {
  u64 t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

// draws[j] = the top bit of word j of every shot's stream: the j-th random outcome.
void draw_words(std::vector<Word>& draws, u64 first_seed, u64 count) {
  const u64 k = draws.size();
  std::uint16_t bits[16];
  u64 seeds[kLanes];
  for (u64 g = 0; g * kLanes < count; ++g) {
    for (u64 l = 0; l < kLanes; ++l) seeds[l] = first_seed + kLanes * g + l;
    const ChaChaLanes lanes(seeds);
    for (u64 b = 0; 16 * b < k; ++b) {
      lanes.sign_bits(b, bits);
      for (u64 w = 0; w < 16 && 16 * b + w < k; ++w) {
        std::memcpy(reinterpret_cast<char*>(&draws[16 * b + w]) + 2 * g, &bits[w], 2);
      }
    }
  }
}

}  // namespace

void sample_batch(const OutcomeForms& f, u64 first_seed, u64 count, Counts& out) {
  const u64 n = f.n, key_bytes = (n + 7) / 8;
  std::vector<Word> draws(f.draws);
  draw_words(draws, first_seed, count);
  // Padded with zero rows to whole bytes of qubits, which become the keys' spare bits.
  std::vector<Word> outcome(8 * key_bytes, Word{});
  for (u64 a = 0; a < n; ++a) {
    Word o = f.constant[a] ? ~Word{} : Word{};
    for (u64 t = f.start[a]; t < f.start[a + 1]; ++t) o ^= draws[f.terms[t]];
    outcome[a] = o;
  }
  // Byte kb of shot s's key holds qubits 8kb .. 8kb + 7: the transposed byte s / 8 of those
  // eight outcome rows.
  std::vector<char> keys(count * key_bytes);
  for (u64 kb = 0; kb < key_bytes; ++kb) {
    const auto* rows = reinterpret_cast<const unsigned char*>(&outcome[8 * kb]);
    for (u64 g8 = 0; 8 * g8 < count; ++g8) {
      u64 x = 0;
      for (u64 i = 0; i < 8; ++i) x |= u64{rows[sizeof(Word) * i + g8]} << (8 * i);
      x = transpose8(x);
      for (u64 t = 0; t < 8 && 8 * g8 + t < count; ++t) {
        keys[(8 * g8 + t) * key_bytes + kb] = static_cast<char>(x >> (8 * t));
      }
    }
  }
  std::string key;
  for (u64 s = 0; s < count; ++s) {
    key.assign(keys.data() + s * key_bytes, key_bytes);  // reuses its storage
    ++out[key];
  }
}

Counts unpack_counts(Counts packed, u64 n, KeyOrder order) {
  // The characters of a byte's eight qubits, lowest qubit first, and the same reversed.
  static const auto kChars = [] {
    std::array<std::array<char, 16>, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned i = 0; i < 8; ++i) {
        t[b][i] = static_cast<char>('0' + ((b >> i) & 1));
        t[b][15 - i] = t[b][i];
      }
    }
    return t;
  }();
  Counts out;
  out.reserve(packed.size());
  std::string key(n, '0');
  while (!packed.empty()) {
    auto node = packed.extract(packed.begin());
    const std::string& bits = node.key();
    for (u64 kb = 0; kb < bits.size(); ++kb) {
      const auto& chars = kChars[static_cast<unsigned char>(bits[kb])];
      const u64 len = std::min<u64>(8, n - 8 * kb);
      if (order == KeyOrder::QubitZeroFirst) {
        std::memcpy(&key[8 * kb], chars.data(), len);
      } else {  // qubit 8kb + i at character n - 1 - 8kb - i
        std::memcpy(&key[n - 8 * kb - len], chars.data() + 16 - len, len);
      }
    }
    out.emplace(key, node.mapped());
  }
  return out;
}

}  // namespace ov_ir
