// The outcome forms: the tableau's measurement of every qubit, run once with signs kept as
// affine forms of the random outcomes.
#include "ov/ir/sim/stabilizer/forms.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ov/common/interrupt.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

inline bool bit(const u64* row, u64 j) { return (row[j >> 6] >> (j & 63)) & 1; }
inline void flip(u64* row, u64 j) { row[j >> 6] ^= u64{1} << (j & 63); }

}  // namespace

// The measurement of every qubit in order, run once: the x and z bits evolve the same way in
// every shot, and each sign is an affine form over GF(2) of the random outcomes (bit 0 the
// constant, bit j the j-th random outcome), because a row product adds signs and a phase that
// depends on x and z only. A shot then only evaluates each qubit's outcome form.
class AffineMeasurement {
 public:
  explicit AffineMeasurement(const StabilizerTableau& t)
      : t_(t), n_(t.n_), v_((t.n_ + 1 + 63) / 64), sign_(2 * t.n_ * v_, 0), outcome_(t.n_ * v_, 0) {
    for (u64 i = 0; i < 2 * n_; ++i) sign_[i * v_] = t.r_[i];  // the constant term
    for (u64 a = 0; a < n_; ++a) {
      ov::interrupt_point();
      measure(a);
    }
  }

  // The forms as lists of draws: bit j >= 1 of a form is draw j - 1.
  OutcomeForms forms() const {
    OutcomeForms f;
    f.n = n_;
    f.draws = k_;
    f.constant.resize(n_);
    f.start.resize(n_ + 1, 0);
    for (u64 a = 0; a < n_; ++a) {
      const u64* form = outcome_.data() + a * v_;
      f.constant[a] = form[0] & 1;
      for (u64 w = 0; w < v_; ++w) {
        for (u64 bits = w == 0 ? form[0] & ~u64{1} : form[w]; bits != 0; bits &= bits - 1) {
          f.terms.push_back(static_cast<std::uint32_t>(64 * w + std::countr_zero(bits) - 1));
        }
      }
      f.start[a + 1] = f.terms.size();
    }
    return f;
  }

 private:
  u64* sign(u64 i) { return sign_.data() + i * v_; }

  // Row k into row h. No outcome ever reads a destabilizer's sign (the deterministic case sums
  // stabilizers, and a random case overwrites the destabilizer it copies into), so for h < n
  // only the bits are kept up to date.
  void rowsum(u64 h, u64 k) {
    if (h >= n_) {
      const unsigned phase =
          rowsum_phase(t_.xrow(k), t_.zrow(k), t_.xrow(h), t_.zrow(h), t_.w_, n_);
      u64* sh = sign(h);
      const u64* sk = sign(k);
      for (u64 w = 0; w < v_; ++w) sh[w] ^= sk[w];
      sh[0] ^= (phase >> 1) & 1;
    }
    for (u64 w = 0; w < t_.w_; ++w) {
      t_.xrow(h)[w] ^= t_.xrow(k)[w];
      t_.zrow(h)[w] ^= t_.zrow(k)[w];
    }
  }

  void measure(u64 a) {
    u64* out = outcome_.data() + a * v_;
    u64 p = 2 * n_;
    for (u64 i = n_; i < 2 * n_; ++i) {
      if (bit(t_.xrow(i), a)) {
        p = i;
        break;
      }
    }
    if (p < 2 * n_) {
      for (u64 i = 0; i < 2 * n_; ++i) {
        if (i != p && bit(t_.xrow(i), a)) rowsum(i, p);
      }
      std::memcpy(t_.xrow(p - n_), t_.xrow(p), t_.w_ * sizeof(u64));
      std::memcpy(t_.zrow(p - n_), t_.zrow(p), t_.w_ * sizeof(u64));
      std::memcpy(sign(p - n_), sign(p), v_ * sizeof(u64));
      std::fill(t_.xrow(p), t_.xrow(p) + t_.w_, 0);
      std::fill(t_.zrow(p), t_.zrow(p) + t_.w_, 0);
      flip(t_.zrow(p), a);
      ++k_;
      std::fill(sign(p), sign(p) + v_, 0);
      flip(sign(p), k_);
      flip(out, k_);
      return;
    }
    std::vector<u64> sx(t_.w_, 0), sz(t_.w_, 0);
    unsigned phase = 0;
    for (u64 i = 0; i < n_; ++i) {
      if (!bit(t_.xrow(i), a)) continue;
      const u64 k = n_ + i;
      phase = (phase + rowsum_phase(t_.xrow(k), t_.zrow(k), sx.data(), sz.data(), t_.w_, n_)) & 3;
      for (u64 w = 0; w < v_; ++w) out[w] ^= sign(k)[w];
      for (u64 w = 0; w < t_.w_; ++w) {
        sx[w] ^= t_.xrow(k)[w];
        sz[w] ^= t_.zrow(k)[w];
      }
    }
    out[0] ^= (phase >> 1) & 1;
  }

  StabilizerTableau t_;  // a private copy, measured
  u64 n_, v_;
  std::vector<u64> sign_, outcome_;
  u64 k_ = 0;
};

OutcomeForms outcome_forms(const StabilizerTableau& tableau) {
  return AffineMeasurement(tableau).forms();
}

}  // namespace ov_ir
