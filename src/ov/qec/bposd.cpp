// BP+OSD: flooding belief propagation on the check matrix's edges, then ordered-statistics
// decoding by incremental elimination over packed columns.
#include "ov/qec/bposd.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/common/rng.h"
#include "ov/qec/error_rate.h"
#include "ov/qec/hyper_dem.h"
#include "ov/qec/sampler.h"

namespace ov_qec {

struct BpOsdDecoder::Scratch {
  std::vector<double> r, post, next, prod;
  std::vector<std::uint8_t> syndrome, hard, error;
  std::vector<std::uint32_t> order, pivot_col, free_col;
  Gf2Basis basis;
  std::vector<std::uint64_t> v, combo, free_rep, s_rep, cand;
  std::vector<double> pivot_cost;
  std::vector<std::uint8_t> det, obs;  // a block of sampled shots
};

namespace {

constexpr std::uint64_t kRowsPerTask = 16;
// Messages are kept finite: a check of one column sends its syndrome with this certainty, and
// a posterior minus a message stays exact enough at this size.
constexpr double kMaxMessage = 1e6;

}  // namespace

BpMethod parse_bp_method(std::string_view text) {
  if (text == "min_sum") return BpMethod::MinSum;
  if (text == "product_sum") return BpMethod::ProductSum;
  throw ov::ValueError(fmt::format("method must be 'min_sum' or 'product_sum', got '{}'", text));
}

OsdMethod parse_osd_method(std::string_view text) {
  if (text == "osd_cs") return OsdMethod::CombinationSweep;
  if (text == "osd_e") return OsdMethod::Exhaustive;
  if (text == "osd_0") return OsdMethod::Osd0;
  if (text == "none") return OsdMethod::None;
  throw ov::ValueError(
      fmt::format("osd_method must be 'osd_cs', 'osd_e', 'osd_0' or 'none', got '{}'", text));
}

std::string_view bp_method_name(BpMethod m) {
  return m == BpMethod::MinSum ? "min_sum" : "product_sum";
}

std::string_view osd_method_name(OsdMethod m) {
  switch (m) {
    case OsdMethod::CombinationSweep:
      return "osd_cs";
    case OsdMethod::Exhaustive:
      return "osd_e";
    case OsdMethod::Osd0:
      return "osd_0";
    default:
      return "none";
  }
}

BpOsdDecoder::BpOsdDecoder(const BitMatrix& h, std::vector<double> priors, BpOsdOptions options) {
  opt_ = options;
  priors_ = std::move(priors);
  Lists columns;
  std::vector<std::uint32_t> checks;
  if (h.rows >= std::uint64_t{1} << 32 || h.cols >= std::uint64_t{1} << 32)
    throw ov::ValueError("the check matrix needs fewer than 2^32 rows and columns");
  for (std::uint64_t c = 0; c < h.cols; ++c) {
    checks.clear();
    for (std::uint64_t r = 0; r < h.rows; ++r) {
      const std::uint8_t x = h.at(r, c);
      if (x > 1) {
        throw ov::ValueError(
            fmt::format("check_matrix entry ({}, {}) is {}; entries must be 0 or 1", r, c, x));
      }
      if (x) checks.push_back(static_cast<std::uint32_t>(r));
    }
    columns.push(checks);
  }
  build(h.rows, columns);
}

BpOsdDecoder BpOsdDecoder::from_dem(std::string_view text, BpOsdOptions options) {
  auto model = std::make_unique<MatchingGraph>(dem_mechanisms(text));
  BpOsdDecoder d;
  d.opt_ = options;
  const std::uint64_t n = model->n_mechanisms();
  Lists columns;
  for (std::uint64_t j = 0; j < n; ++j) {
    if (j % 4096 == 0) ov::interrupt_point();
    d.priors_.push_back(model->mechanism_probability(j));
    columns.push(model->mechanism_detectors(j));
    d.col_obs_.push(model->mechanism_observables(j));
  }
  d.n_obs_ = model->n_observables();
  d.build(model->n_detectors(), columns);
  d.model_ = std::move(model);
  return d;
}

BpOsdDecoder::BpOsdDecoder() = default;
BpOsdDecoder::BpOsdDecoder(BpOsdDecoder&&) noexcept = default;
BpOsdDecoder::~BpOsdDecoder() = default;

void BpOsdDecoder::build(std::uint64_t m, const Lists& columns) {
  pool_ = std::make_unique<WorkspacePool<Scratch>>();
  m_ = m;
  n_ = columns.size();
  if (n_ == 0) throw ov::ValueError("the check matrix needs at least one column");
  if (priors_.size() == 1) priors_.assign(n_, priors_[0]);
  if (priors_.size() != n_) {
    throw ov::ValueError(fmt::format(
        "priors has {} entries for {} columns (give one, or one per column)", priors_.size(), n_));
  }
  for (std::uint64_t j = 0; j < n_; ++j) {
    if (!(priors_[j] > 0.0 && priors_[j] < 1.0)) {
      throw ov::ValueError(
          fmt::format("prior {} of column {} is not a probability in (0, 1)", priors_[j], j));
    }
  }
  if (!(opt_.scaling > 0.0 && std::isfinite(opt_.scaling)))
    throw ov::ValueError(fmt::format("scaling must be positive and finite, got {}", opt_.scaling));
  const std::uint64_t edges = columns.items.size();
  if (edges >= std::uint64_t{1} << 32)
    throw ov::ValueError("the check matrix needs fewer than 2^32 non-zero entries");
  llr_.resize(n_);
  cost_.resize(n_);
  for (std::uint64_t j = 0; j < n_; ++j) {
    llr_[j] = std::log((1.0 - priors_[j]) / priors_[j]);
    cost_[j] = llr_[j];
  }
  uniform_cost_ = std::all_of(cost_.begin(), cost_.end(), [&](double c) { return c == cost_[0]; });
  // Edges in check order, each remembering its column.
  row_off_.assign(m_ + 1, 0);
  for (std::uint32_t c : columns.items) ++row_off_[c + 1];
  for (std::uint64_t c = 0; c < m_; ++c) {
    max_row_degree_ = std::max(max_row_degree_, row_off_[c + 1]);
    row_off_[c + 1] += row_off_[c];
  }
  edge_col_.resize(edges);
  edge_row_.resize(edges);
  std::vector<std::uint32_t> fill(row_off_.begin(), row_off_.end() - 1);
  for (std::uint64_t j = 0; j < n_; ++j) {
    for (std::uint32_t c : columns[j]) {
      const std::uint32_t e = fill[c]++;
      edge_col_[e] = static_cast<std::uint32_t>(j);
      edge_row_[e] = c;
    }
  }
  const std::uint64_t mw = gf2_words(m_);
  col_bits_.assign(ov::checked_size(n_, mw * 8, "the packed columns") / 8, 0);
  for (std::uint64_t j = 0; j < n_; ++j) {
    for (std::uint32_t c : columns[j]) gf2_flip(col_bits_.data() + j * mw, c);
  }
  Gf2Matrix t(0, m_);
  for (std::uint64_t j = 0; j < n_; ++j) t.append_row(col_bits_.data() + j * mw);
  rank_ = gf2_rank(std::move(t));
}

std::uint64_t BpOsdDecoder::effective_order() const {
  std::uint64_t order = std::min(opt_.osd_order, n_ - rank_);
  if (opt_.osd_method == OsdMethod::Exhaustive) order = std::min(order, kMaxExhaustiveOrder);
  return opt_.osd_method == OsdMethod::Osd0 || opt_.osd_method == OsdMethod::None ? 0 : order;
}

BitMatrix BpOsdDecoder::check_matrix() const {
  BitMatrix h{m_, n_, {}};
  h.bits.assign(ov::checked_size(m_, n_, "the check matrix"), 0);
  for (std::uint64_t e = 0; e < edge_col_.size(); ++e) h.bits[edge_row_[e] * n_ + edge_col_[e]] = 1;
  return h;
}

BitMatrix BpOsdDecoder::observable_matrix() const {
  BitMatrix o{n_obs_, n_, {}};
  o.bits.assign(ov::checked_size(n_obs_, n_, "the observable matrix"), 0);
  for (std::uint64_t j = 0; j < col_obs_.size(); ++j) {
    for (std::uint32_t k : col_obs_[j]) o.bits[k * n_ + j] ^= 1;
  }
  return o;
}

std::unique_ptr<BpOsdDecoder::Scratch> BpOsdDecoder::make_scratch() const {
  auto s = std::make_unique<Scratch>();
  const std::uint64_t edges = edge_col_.size(), mw = gf2_words(m_);
  s->r.resize(edges);
  s->post.resize(n_);
  s->next.resize(n_);
  s->prod.resize(2 * std::uint64_t{max_row_degree_});
  s->syndrome.resize(m_);
  s->hard.resize(n_);
  s->error.resize(n_);
  s->order.resize(n_);
  s->pivot_col.resize(rank_);
  s->pivot_cost.resize(rank_);
  s->free_col.reserve(n_ - rank_);
  s->basis.reset(m_, rank_);
  const std::uint64_t cw = s->basis.combo_words();
  s->v.resize(mw);
  s->combo.resize(cw);
  s->s_rep.resize(cw);
  s->cand.resize(cw);
  s->free_rep.resize(ov::checked_size(n_ - rank_, cw * 8, "the OSD workspace") / 8);
  return s;
}

// Flooding BP kept in check order: a column's message to a check is its posterior minus what
// that check last sent it, so only the check-to-column messages (r, per edge) and the
// posteriors are stored, and one pass over the edges per iteration both reads the old
// posteriors and sums the new ones.
bool BpOsdDecoder::bp(Scratch& s) const {
  std::fill(s.r.begin(), s.r.end(), 0.0);
  std::copy(llr_.begin(), llr_.end(), s.post.begin());
  const bool min_sum = opt_.method == BpMethod::MinSum;
  const double alpha = opt_.scaling;
  const std::uint32_t* col = edge_col_.data();
  double* r = s.r.data();
  double* buf = s.prod.data();
  for (std::uint64_t it = 0; it < opt_.max_iter; ++it) {
    if ((it & 63) == 63) ov::interrupt_point();
    const double* old = s.post.data();
    double* post = s.next.data();
    std::copy(llr_.begin(), llr_.end(), post);
    for (std::uint64_t c = 0; c < m_; ++c) {
      const std::uint32_t b = row_off_[c], d = row_off_[c + 1] - b;
      if (min_sum) {
        // Each edge gets the least magnitude among the others: the smallest, or for the edge
        // that holds it, the second smallest.
        bool neg = s.syndrome[c] != 0;
        double min1 = kMaxMessage, min2 = kMaxMessage;
        std::uint32_t arg = 0;
        for (std::uint32_t k = 0; k < d; ++k) {
          const double x = old[col[b + k]] - r[b + k];
          buf[k] = x;
          neg ^= x < 0;
          const double a = std::fabs(x);
          min2 = a < min1 ? min1 : std::min(min2, a);
          arg = a < min1 ? k : arg;
          min1 = std::min(min1, a);
        }
        const double m1 = alpha * min1, m2 = alpha * min2;
        for (std::uint32_t k = 0; k < d; ++k) {
          const double mag = k == arg ? m2 : m1;
          const double out = (neg ^ (buf[k] < 0)) ? -mag : mag;
          r[b + k] = out;
          post[col[b + k]] += out;
        }
      } else {
        // Products of tanh(q / 2) over the others, from prefix and suffix products, so that a
        // zero factor needs no division.
        double prefix = 1.0;
        for (std::uint32_t k = 0; k < d; ++k) {
          const double t = std::tanh(0.5 * (old[col[b + k]] - r[b + k]));
          buf[k] = prefix;
          buf[d + k] = t;
          prefix *= t;
        }
        const double sign = s.syndrome[c] ? -1.0 : 1.0;
        constexpr double kEdge = 1.0 - 1e-15;
        double suffix = 1.0;
        for (std::uint32_t k = d; k-- > 0;) {
          const double t = std::clamp(buf[k] * suffix, -kEdge, kEdge);
          suffix *= buf[d + k];
          const double out = sign * 2.0 * std::atanh(t);
          r[b + k] = out;
          post[col[b + k]] += out;
        }
      }
    }
    std::swap(s.post, s.next);
    // The hard decision (negative posterior: in error) against the syndrome; most iterations
    // that have not converged are caught within a few checks.
    const double* p = s.post.data();
    bool met = true;
    for (std::uint64_t c = 0; c < m_ && met; ++c) {
      bool parity = s.syndrome[c] != 0;
      for (std::uint32_t e = row_off_[c]; e < row_off_[c + 1]; ++e) parity ^= p[col[e]] < 0;
      met = !parity;
    }
    if (met) {
      for (std::uint64_t j = 0; j < n_; ++j) s.hard[j] = p[j] < 0;
      return true;
    }
  }
  for (std::uint64_t j = 0; j < n_; ++j) s.hard[j] = s.post[j] < 0;
  return false;
}

double BpOsdDecoder::config_cost(const Scratch& s, const std::uint64_t* combo) const {
  const std::uint64_t cw = s.basis.combo_words();
  if (uniform_cost_) {
    std::uint64_t ones = 0;
    for (std::uint64_t w = 0; w < cw; ++w)
      ones += static_cast<std::uint64_t>(std::popcount(combo[w]));
    return static_cast<double>(ones);
  }
  double total = 0.0;
  for (std::uint64_t w = 0; w < cw; ++w) {
    for (std::uint64_t x = combo[w]; x != 0; x &= x - 1)
      total += s.pivot_cost[w * 64 + static_cast<std::uint64_t>(std::countr_zero(x))];
  }
  return total;
}

bool BpOsdDecoder::osd(Scratch& s) const {
  // Most likely in error first; ties by column, so the order is a function of the posteriors.
  std::iota(s.order.begin(), s.order.end(), 0u);
  std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return s.post[a] < s.post[b] || (s.post[a] == s.post[b] && a < b);
  });
  const std::uint64_t mw = gf2_words(m_), cw = s.basis.combo_words();
  const std::uint64_t order = effective_order();
  // Free columns whose expansions the search reads: all for the sweep's single flips.
  const std::uint64_t reps = opt_.osd_method == OsdMethod::CombinationSweep ? n_ - rank_ : order;
  s.basis.clear();
  s.free_col.clear();
  for (std::uint32_t j : s.order) {
    if (s.basis.size() == rank_ && s.free_col.size() == reps) break;
    std::copy_n(col_bits_.data() + j * mw, mw, s.v.data());
    if (!s.basis.reduce(s.v.data(), s.combo.data())) {
      const std::uint64_t i = s.basis.keep(s.v.data(), s.combo.data());
      s.pivot_col[i] = j;
      s.pivot_cost[i] = uniform_cost_ ? 1.0 : cost_[j];
    } else if (s.free_col.size() < reps) {
      // A free column is the sum of the pivot columns its reduction names.
      std::copy_n(s.combo.data(), cw, s.free_rep.data() + s.free_col.size() * cw);
      s.free_col.push_back(j);
    }
  }
  std::fill(s.v.begin(), s.v.end(), 0);
  for (std::uint64_t c = 0; c < m_; ++c) {
    if (s.syndrome[c]) gf2_flip(s.v.data(), c);
  }
  if (!s.basis.reduce(s.v.data(), s.s_rep.data())) return false;
  auto free_cost = [&](std::uint64_t a) { return uniform_cost_ ? 1.0 : cost_[s.free_col[a]]; };
  auto rep = [&](std::uint64_t a) { return s.free_rep.data() + a * cw; };
  double best = config_cost(s, s.s_rep.data());
  std::uint64_t best_a = ~std::uint64_t{0}, best_b = ~std::uint64_t{0}, best_mask = 0;
  std::uint64_t tried = 0;
  auto tick = [&] {
    if ((++tried & 4095) == 0) ov::interrupt_point();
  };
  if (opt_.osd_method == OsdMethod::CombinationSweep) {
    for (std::uint64_t a = 0; a < reps; ++a) {
      tick();
      for (std::uint64_t w = 0; w < cw; ++w) s.cand[w] = s.s_rep[w] ^ rep(a)[w];
      const double c = config_cost(s, s.cand.data()) + free_cost(a);
      if (c < best) best = c, best_a = a, best_b = ~std::uint64_t{0};
    }
    for (std::uint64_t a = 0; a < order; ++a) {
      for (std::uint64_t b = a + 1; b < order; ++b) {
        tick();
        for (std::uint64_t w = 0; w < cw; ++w) s.cand[w] = s.s_rep[w] ^ rep(a)[w] ^ rep(b)[w];
        const double c = config_cost(s, s.cand.data()) + free_cost(a) + free_cost(b);
        if (c < best) best = c, best_a = a, best_b = b;
      }
    }
  } else if (opt_.osd_method == OsdMethod::Exhaustive) {
    // Every subset of the first `order` free columns, in Gray-code order: one flip each step.
    std::copy_n(s.s_rep.data(), cw, s.cand.data());
    std::uint64_t mask = 0;
    double fixed = 0.0;
    for (std::uint64_t g = 1; g < (std::uint64_t{1} << order); ++g) {
      tick();
      const auto a = static_cast<std::uint64_t>(std::countr_zero(g));
      mask ^= std::uint64_t{1} << a;
      fixed += (mask >> a & 1) ? free_cost(a) : -free_cost(a);
      for (std::uint64_t w = 0; w < cw; ++w) s.cand[w] ^= rep(a)[w];
      const double c = config_cost(s, s.cand.data()) + fixed;
      if (c < best) best = c, best_mask = mask;
    }
  }
  // The chosen free columns, then the pivot columns they leave to explain the syndrome.
  std::fill(s.error.begin(), s.error.end(), 0);
  std::copy_n(s.s_rep.data(), cw, s.cand.data());
  auto take = [&](std::uint64_t a) {
    s.error[s.free_col[a]] = 1;
    for (std::uint64_t w = 0; w < cw; ++w) s.cand[w] ^= rep(a)[w];
  };
  if (best_a != ~std::uint64_t{0}) take(best_a);
  if (best_b != ~std::uint64_t{0}) take(best_b);
  for (std::uint64_t a = 0; a < 64; ++a) {
    if (best_mask >> a & 1) take(a);
  }
  for (std::uint64_t w = 0; w < cw; ++w) {
    for (std::uint64_t x = s.cand[w]; x != 0; x &= x - 1)
      s.error[s.pivot_col[w * 64 + static_cast<std::uint64_t>(std::countr_zero(x))]] = 1;
  }
  return true;
}

bool BpOsdDecoder::run(Scratch& s) const {
  if (std::all_of(s.syndrome.begin(), s.syndrome.end(), [](std::uint8_t x) { return x == 0; })) {
    std::fill(s.error.begin(), s.error.end(), 0);
    return true;
  }
  if (opt_.max_iter == 0) {
    std::copy(llr_.begin(), llr_.end(), s.post.begin());
  } else if (bp(s) || opt_.osd_method == OsdMethod::None) {
    std::copy(s.hard.begin(), s.hard.end(), s.error.begin());
    return true;
  }
  if (opt_.osd_method == OsdMethod::None) {
    std::fill(s.error.begin(), s.error.end(), 0);
    return true;
  }
  return osd(s);
}

void BpOsdDecoder::check_syndrome_row(std::span<const std::uint8_t> row, std::uint64_t) const {
  if (row.size() != m_) {
    throw ov::ValueError(fmt::format("syndrome has {} entries for {} checks", row.size(), m_));
  }
}

std::vector<std::uint8_t> BpOsdDecoder::decode(std::span<const std::uint8_t> syndrome) const {
  check_syndrome_row(syndrome, 0);
  typename WorkspacePool<Scratch>::Lease lease(*pool_, [&] { return make_scratch(); });
  Scratch& s = *lease;
  for (std::uint64_t c = 0; c < m_; ++c) s.syndrome[c] = syndrome[c] != 0;
  if (!run(s)) {
    throw ov::ValueError(
        "syndrome is not in the column space of the check matrix: no error reproduces it");
  }
  return s.error;
}

void BpOsdDecoder::decode_batch(const std::uint8_t* syndromes, std::uint64_t rows,
                                std::uint8_t* out) const {
  const std::uint64_t tasks = rows / kRowsPerTask + (rows % kRowsPerTask != 0);
  ov::parallel_for(0, static_cast<std::int64_t>(tasks), [&](std::int64_t t) {
    ov::interrupt_point();  // only the calling thread ever checks
    typename WorkspacePool<Scratch>::Lease lease(*pool_, [&] { return make_scratch(); });
    Scratch& s = *lease;
    const std::uint64_t first = static_cast<std::uint64_t>(t) * kRowsPerTask;
    const std::uint64_t last = std::min(rows, first + kRowsPerTask);
    for (std::uint64_t r = first; r < last; ++r) {
      const std::uint8_t* row = syndromes + r * m_;
      for (std::uint64_t c = 0; c < m_; ++c) s.syndrome[c] = row[c] != 0;
      if (!run(s)) {
        throw ov::ValueError(
            fmt::format("row {}: syndrome is not in the column space of the check matrix: no error "
                        "reproduces it",
                        r));
      }
      std::copy(s.error.begin(), s.error.end(), out + r * n_);
    }
  });
}

void BpOsdDecoder::observable_flips(const std::uint8_t* errors, std::uint64_t rows,
                                    std::uint8_t* out) const {
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r % 1024 == 0) ov::interrupt_point();
    std::uint8_t* o = out + r * n_obs_;
    std::fill(o, o + n_obs_, 0);
    for (std::uint64_t j = 0; j < n_; ++j) {
      if (errors[r * n_ + j] == 0) continue;
      for (std::uint32_t k : col_obs_[j]) o[k] ^= 1;
    }
  }
}

std::pair<std::uint64_t, std::uint64_t> BpOsdDecoder::logical_error_rate(
    std::uint64_t shots, std::optional<std::uint64_t> seed, std::optional<std::uint64_t> max_errors,
    std::uint64_t first_block) const {
  if (!model_) {
    throw ov::ValueError(
        "logical_error_rate needs a decoder read from a detector error model (from_dem)");
  }
  const std::uint64_t base = seed ? *seed : ov::ChaChaRng::entropy_seed();
  const MechanismSampler sampler(*model_);
  constexpr std::uint64_t kBlock = MechanismSampler::kBlockShots;
  ov::checked_size(kBlock, m_ + n_obs_, "a block of sampled shots");
  auto run_block = [&](std::uint64_t b, std::uint64_t count, std::vector<std::uint32_t>& wrong) {
    typename WorkspacePool<Scratch>::Lease lease(*pool_, [&] { return make_scratch(); });
    Scratch& s = *lease;
    s.det.assign(kBlock * m_, 0);
    s.obs.assign(kBlock * n_obs_, 0);
    sampler.draw_block(base, first_block + b, count, [&](std::uint64_t shot, std::uint32_t j) {
      for (std::uint32_t d : model_->mechanism_detectors(j)) s.det[shot * m_ + d] ^= 1;
      for (std::uint32_t o : model_->mechanism_observables(j)) s.obs[shot * n_obs_ + o] ^= 1;
    });
    for (std::uint64_t shot = 0; shot < count; ++shot) {
      std::copy_n(s.det.data() + shot * m_, m_, s.syndrome.data());
      // Sampled syndromes come from errors, so they always lie in the column space.
      OV_REQUIRE(run(s), "a sampled syndrome is outside the column space");
      std::uint8_t* o = s.obs.data() + shot * n_obs_;
      for (std::uint64_t j = 0; j < n_; ++j) {
        if (!s.error[j]) continue;
        for (std::uint32_t k : col_obs_[j]) o[k] ^= 1;
      }
      if (std::any_of(o, o + n_obs_, [](std::uint8_t x) { return x != 0; }))
        wrong.push_back(static_cast<std::uint32_t>(shot));
    }
  };
  return count_block_errors(shots, kBlock, max_errors, first_block, run_block);
}

}  // namespace ov_qec
