// BP+OSD: flooding belief propagation on the check matrix's edges, then ordered-statistics
// decoding by incremental elimination over packed columns.
#include "ov/qec/bposd.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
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

namespace {

// BP runs eight shots side by side, one in each lane of a vector: the arithmetic of a lane is
// that of a lone shot, so a shot's result does not depend on its neighbours, and a lane whose
// shot is done takes the next one at once.
constexpr int kLanes = 8;
using Vd = double __attribute__((vector_size(8 * kLanes)));
using Vm = std::int64_t __attribute__((vector_size(8 * kLanes)));

struct Lane {
  std::uint64_t row = 0, iter = 0;
  bool busy = false;
};

}  // namespace

struct BpOsdDecoder::Scratch {
  // Per edge (check order) the check's last message, per column the posterior, per check the
  // syndrome (all ones where fired), lane by lane.
  std::vector<Vd> r, post, next, buf;
  std::vector<Vm> syn;
  Vm unmet;
  std::array<Lane, kLanes> lanes;
  std::vector<double> lone_post;  // one shot's posteriors, for OSD
  std::vector<std::uint8_t> syndrome, error, errors;
  std::vector<std::uint32_t> order, order2, pivot_col, free_col;
  std::vector<std::uint64_t> keys, keys2;
  Gf2Basis basis;
  std::vector<std::uint64_t> v, combo, free_rep, s_rep, cand;
  std::vector<double> pivot_cost;
  std::vector<std::uint8_t> det, obs;  // a block of sampled shots
};

namespace {

constexpr std::uint64_t kRowsPerTask = 64;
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
  if (h.rows >= std::uint64_t{1} << 32 || h.cols >= std::uint64_t{1} << 32)
    throw ov::ValueError("the check matrix needs fewer than 2^32 rows and columns");
  // Row by row, as the bytes lie: count each column's entries, then place them.
  Lists columns;
  columns.offset.assign(h.cols + 1, 0);
  for (std::uint64_t r = 0; r < h.rows; ++r) {
    ov::interrupt_point();
    for (std::uint64_t c = 0; c < h.cols; ++c) {
      const std::uint8_t x = h.bits[r * h.cols + c];
      if (x > 1) {
        throw ov::ValueError(
            fmt::format("check_matrix entry ({}, {}) is {}; entries must be 0 or 1", r, c, x));
      }
      columns.offset[c + 1] += x;
    }
  }
  for (std::uint64_t c = 0; c < h.cols; ++c) columns.offset[c + 1] += columns.offset[c];
  columns.items.resize(columns.offset[h.cols]);
  std::vector<std::uint64_t> fill(columns.offset.begin(), columns.offset.end() - 1);
  for (std::uint64_t r = 0; r < h.rows; ++r) {
    for (std::uint64_t c = 0; c < h.cols; ++c) {
      if (h.bits[r * h.cols + c]) columns.items[fill[c]++] = static_cast<std::uint32_t>(r);
    }
  }
  build(h.rows, columns);
}

BpOsdDecoder BpOsdDecoder::from_dem(std::string_view text, BpOsdOptions options) {
  return from_model(std::make_unique<MatchingGraph>(dem_mechanisms(text)), options);
}

BpOsdDecoder BpOsdDecoder::from_model(std::unique_ptr<MatchingGraph> model, BpOsdOptions options) {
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

BpOsdDecoder::BpOsdDecoder(const BpOsdDecoder& o)
    : m_(o.m_),
      n_(o.n_),
      rank_(o.rank_),
      n_obs_(o.n_obs_),
      opt_(o.opt_),
      priors_(o.priors_),
      llr_(o.llr_),
      cost_(o.cost_),
      uniform_cost_(o.uniform_cost_),
      row_off_(o.row_off_),
      edge_col_(o.edge_col_),
      edge_row_(o.edge_row_),
      max_row_degree_(o.max_row_degree_),
      col_bits_(o.col_bits_),
      col_obs_(o.col_obs_),
      model_(o.model_ ? std::make_unique<MatchingGraph>(*o.model_) : nullptr),
      pool_(std::make_unique<WorkspacePool<Scratch>>()) {}

void BpOsdDecoder::save(ov::ByteWriter& w) const {
  w.u64(opt_.max_iter);
  w.u8(static_cast<std::uint8_t>(opt_.method));
  w.f64(opt_.scaling);
  w.u64(opt_.osd_order);
  w.u8(static_cast<std::uint8_t>(opt_.osd_method));
  w.u8(model_ ? 1 : 0);
  if (model_) {
    model_->save(w);
    return;
  }
  w.u64(m_);
  w.u64(n_);
  for (double p : priors_) w.f64(p);
  // The entries in check order, columns ascending within a check.
  w.u64(edge_col_.size());
  for (std::uint64_t e = 0; e < edge_col_.size(); ++e) {
    w.u64(edge_row_[e]);
    w.u64(edge_col_[e]);
  }
}

BpOsdDecoder BpOsdDecoder::load(ov::ByteReader& r) {
  BpOsdOptions o;
  o.max_iter = r.u64();
  o.method = static_cast<BpMethod>(r.u64_in(0, 1, "method"));
  o.scaling = r.f64();
  o.osd_order = r.u64();
  o.osd_method = static_cast<OsdMethod>(r.u64_in(0, 3, "osd_method"));
  // What the reader refuses it reports itself; what the decoder refuses is reported as data
  // that does not make one.
  auto make = [&r](auto&& build) -> BpOsdDecoder {
    try {
      return build();
    } catch (const ov::ValueError& e) {
      r.fail(e.message());
    }
  };
  if (r.u64_in(0, 1, "model flag") == 1) {
    auto model = std::make_unique<MatchingGraph>(MatchingGraph::load(r));
    return make([&] { return from_model(std::move(model), o); });
  }
  const std::uint64_t m = r.u64_in(0, 0xFFFFFFFFu, "checks");
  const std::uint64_t n = r.u64_in(1, 0xFFFFFFFFu, "columns");
  std::vector<double> priors(r.expect(n, 8));
  for (double& p : priors) p = r.f64();
  const std::uint64_t edges = r.count(2);
  Lists columns;
  columns.offset.assign(n + 1, 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries(edges);
  for (std::uint64_t e = 0; e < edges; ++e) {
    entries[e].first = r.u64();
    entries[e].second = r.u64();
    if (entries[e].first >= m || entries[e].second >= n) r.fail("an entry outside the matrix");
    if (e > 0 && entries[e] <= entries[e - 1]) r.fail("entries out of order");
    ++columns.offset[entries[e].second + 1];
  }
  for (std::uint64_t c = 0; c < n; ++c) columns.offset[c + 1] += columns.offset[c];
  columns.items.resize(edges);
  std::vector<std::uint64_t> fill(columns.offset.begin(), columns.offset.end() - 1);
  for (const auto& [row, c] : entries) columns.items[fill[c]++] = static_cast<std::uint32_t>(row);
  return make([&] {
    BpOsdDecoder d;
    d.opt_ = o;
    d.priors_ = std::move(priors);
    d.build(m, columns);
    return d;
  });
}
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
    // A weight of infinity would make the search's running costs NaN.
    if (!std::isfinite(llr_[j])) {
      throw ov::ValueError(
          fmt::format("prior {} of column {} is too small to weigh (its odds overflow a double)",
                      priors_[j], j));
    }
    cost_[j] = llr_[j];
  }
  uniform_cost_ = std::all_of(cost_.begin(), cost_.end(), [&](double c) { return c == cost_[0]; });
  // Edges in check order, each remembering its column. The check count comes from the caller (a
  // model's highest detector), so its index and the packed columns below are checked first.
  const std::uint64_t mw = gf2_words(m_);
  ov::checked_size(m_ + 1, 2 * sizeof(std::uint32_t), "the check index");
  ov::checked_size(n_, mw * 16, "the packed columns");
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
  col_bits_.assign(n_ * mw, 0);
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
  ov::checked_size(edges + 2 * n_ + m_ + 2 * std::uint64_t{max_row_degree_}, sizeof(Vd),
                   "the BP workspace");
  s->r.assign(edges, Vd{});
  s->post.assign(n_, Vd{});
  s->next.assign(n_, Vd{});
  s->buf.assign(2 * std::uint64_t{max_row_degree_}, Vd{});
  s->syn.assign(m_, Vm{});
  s->lone_post.resize(n_);
  s->syndrome.resize(m_);
  s->error.resize(n_);
  s->order.resize(n_);
  s->order2.resize(n_);
  s->keys.resize(n_);
  s->keys2.resize(n_);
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

// One flooding iteration for every lane, kept in check order: a column's message to a check is
// its posterior minus what that check last sent it, so only the check-to-column messages and
// the posteriors are stored. The same pass reads each lane's hard decision from the posteriors
// it starts from: `unmet` is non-zero in the lanes whose decision misses a check.
void BpOsdDecoder::iterate(Scratch& s) const {
  Vm& unmet = s.unmet;
  const std::uint32_t* col = edge_col_.data();
  const Vd* old = s.post.data();
  Vd* post = s.next.data();
  Vd* r = s.r.data();
  Vd* buf = s.buf.data();
  for (std::uint64_t j = 0; j < n_; ++j) post[j] = Vd{} + llr_[j];
  unmet = Vm{};
  const bool min_sum = opt_.method == BpMethod::MinSum;
  for (std::uint64_t c = 0; c < m_; ++c) {
    const std::uint32_t b = row_off_[c], d = row_off_[c + 1] - b;
    Vm parity = s.syn[c];
    if (min_sum) {
      // Each edge gets the least magnitude among the others: the smallest, or for the edge
      // that holds it, the second smallest; the sign makes the check's parity even.
      Vm neg = s.syn[c];
      Vd min1 = Vd{} + kMaxMessage, min2 = min1;
      Vm arg = Vm{};
      for (std::uint32_t k = 0; k < d; ++k) {
        const Vd o = old[col[b + k]];
        const Vd x = o - r[b + k];
        buf[k] = x;
        parity ^= o < 0;
        const Vm xn = x < 0;
        neg ^= xn;
        const Vd a = xn ? -x : x;
        const Vm lt = a < min1;
        min2 = lt ? min1 : (a < min2 ? a : min2);
        arg = lt ? Vm{} + k : arg;
        min1 = lt ? a : min1;
      }
      const Vd m1 = opt_.scaling * min1, m2 = opt_.scaling * min2;
      for (std::uint32_t k = 0; k < d; ++k) {
        const Vd mag = arg == k ? m2 : m1;
        const Vd out = (neg ^ (buf[k] < 0)) ? -mag : mag;
        r[b + k] = out;
        post[col[b + k]] += out;
      }
    } else {
      // Products of tanh(q / 2) over the others, from prefix and suffix products, so that a
      // zero factor needs no division.
      Vd prefix = Vd{} + 1.0;
      for (std::uint32_t k = 0; k < d; ++k) {
        const Vd o = old[col[b + k]];
        parity ^= o < 0;
        const Vd half = 0.5 * (o - r[b + k]);
        Vd t{};
        for (int l = 0; l < kLanes; ++l) t[l] = std::tanh(half[l]);
        buf[k] = prefix;
        buf[d + k] = t;
        prefix *= t;
      }
      constexpr double kEdge = 1.0 - 1e-15;
      Vd suffix = Vd{} + 1.0;
      for (std::uint32_t k = d; k-- > 0;) {
        const Vd t = buf[k] * suffix;
        suffix *= buf[d + k];
        Vd out{};
        for (int l = 0; l < kLanes; ++l) out[l] = 2.0 * std::atanh(std::clamp(t[l], -kEdge, kEdge));
        out = s.syn[c] ? -out : out;
        r[b + k] = out;
        post[col[b + k]] += out;
      }
    }
    unmet |= parity;
  }
  std::swap(s.post, s.next);
}

void BpOsdDecoder::decode_rows(Scratch& s, const std::uint8_t* syndromes, std::uint64_t rows,
                               std::uint8_t* out, std::optional<std::uint64_t> row_base) const {
  auto outside = [&](std::uint64_t row) {
    const std::string what =
        "syndrome is not in the column space of the check matrix: no error reproduces it";
    if (!row_base) throw ov::ValueError(what);
    throw ov::ValueError(fmt::format("row {}: {}", *row_base + row, what));
  };
  // OSD (or BP's answer when it is off) for the shot in s.syndrome, from s.lone_post.
  auto finish = [&](std::uint64_t row) {
    std::uint8_t* e = out + row * n_;
    if (opt_.osd_method == OsdMethod::None) {
      for (std::uint64_t j = 0; j < n_; ++j) e[j] = s.lone_post[j] < 0;
      return;
    }
    if (!osd(s)) outside(row);
    std::copy(s.error.begin(), s.error.end(), e);
  };
  std::uint64_t next_row = 0;
  // The next row that needs BP, loaded into lane l; rows that need none are answered here.
  auto load = [&](int l) {
    while (next_row < rows) {
      const std::uint64_t row = next_row++;
      const std::uint8_t* syn = syndromes + row * m_;
      bool any = false;
      for (std::uint64_t c = 0; c < m_; ++c) {
        s.syndrome[c] = syn[c] != 0;
        any = any || syn[c] != 0;
      }
      if (!any) {
        std::fill(out + row * n_, out + (row + 1) * n_, 0);
        continue;
      }
      if (opt_.max_iter == 0) {
        std::copy(llr_.begin(), llr_.end(), s.lone_post.begin());
        finish(row);
        continue;
      }
      for (std::uint64_t c = 0; c < m_; ++c) s.syn[c][l] = s.syndrome[c] ? -1 : 0;
      for (std::uint64_t j = 0; j < n_; ++j) s.post[j][l] = llr_[j];
      for (Vd& x : s.r) x[l] = 0.0;
      s.lanes[l] = Lane{row, 0, true};
      return true;
    }
    s.lanes[l].busy = false;
    return false;
  };
  int busy = 0;
  for (int l = 0; l < kLanes; ++l) busy += load(l);
  std::uint64_t steps = 0;
  const Vm& unmet = s.unmet;
  while (busy > 0) {
    if ((++steps & 63) == 0) ov::interrupt_point();
    // `unmet` and the lanes' posteriors before this iteration (now in s.next) tell whether the
    // lanes had converged; iterate() has already moved the others on.
    iterate(s);
    for (int l = 0; l < kLanes; ++l) {
      Lane& lane = s.lanes[l];
      if (!lane.busy) continue;
      if (lane.iter > 0 && unmet[l] == 0) {
        std::uint8_t* e = out + lane.row * n_;
        for (std::uint64_t j = 0; j < n_; ++j) e[j] = s.next[j][l] < 0;
      } else if (lane.iter == opt_.max_iter) {
        for (std::uint64_t j = 0; j < n_; ++j) s.lone_post[j] = s.next[j][l];
        for (std::uint64_t c = 0; c < m_; ++c) s.syndrome[c] = s.syn[c][l] != 0;
        finish(lane.row);
      } else {
        ++lane.iter;
        continue;
      }
      busy -= !load(l);
    }
  }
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

// Most likely in error first, ties by column, so the order is a function of the posteriors: a
// stable radix sort, a byte a pass, of bit patterns that order as the posteriors do (-0 taken
// as +0, which compares equal to it).
void BpOsdDecoder::sort_columns(Scratch& s) const {
  std::uint64_t* key = s.keys.data();
  std::uint64_t* key2 = s.keys2.data();
  std::uint32_t* order = s.order.data();
  std::uint32_t* order2 = s.order2.data();
  for (std::uint64_t j = 0; j < n_; ++j) {
    const auto bits = std::bit_cast<std::uint64_t>(s.lone_post[j] + 0.0);
    key[j] = bits >> 63 ? ~bits : bits | std::uint64_t{1} << 63;
    order[j] = static_cast<std::uint32_t>(j);
  }
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::uint32_t, 257> at{};
    for (std::uint64_t j = 0; j < n_; ++j) ++at[((key[j] >> shift) & 255) + 1];
    if (std::find(at.begin() + 1, at.end(), n_) != at.end()) continue;  // one digit for all
    for (int d = 0; d < 256; ++d) at[d + 1] += at[d];
    for (std::uint64_t j = 0; j < n_; ++j) {
      const std::uint32_t to = at[(key[j] >> shift) & 255]++;
      key2[to] = key[j];
      order2[to] = order[j];
    }
    std::swap(key, key2);
    std::swap(order, order2);
  }
  if (order != s.order.data()) std::copy_n(order, n_, s.order.data());
}

bool BpOsdDecoder::osd(Scratch& s) const {
  sort_columns(s);
  const std::uint64_t mw = gf2_words(m_), cw = s.basis.combo_words();
  const std::uint64_t order = effective_order();
  // Free columns whose expansions the search reads: all for the sweep's single flips.
  const std::uint64_t reps = opt_.osd_method == OsdMethod::CombinationSweep ? n_ - rank_ : order;
  s.basis.clear();
  s.free_col.clear();
  std::uint64_t seen = 0;
  for (std::uint32_t j : s.order) {
    if (s.basis.size() == rank_ && s.free_col.size() == reps) break;
    if ((++seen & 255) == 0) ov::interrupt_point();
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

void BpOsdDecoder::check_syndrome_row(std::span<const std::uint8_t> row, std::uint64_t) const {
  if (row.size() != m_) {
    throw ov::ValueError(fmt::format("syndrome has {} entries for {} checks", row.size(), m_));
  }
}

std::vector<std::uint8_t> BpOsdDecoder::decode(std::span<const std::uint8_t> syndrome) const {
  check_syndrome_row(syndrome, 0);
  typename WorkspacePool<Scratch>::Lease lease(*pool_, [&] { return make_scratch(); });
  std::vector<std::uint8_t> error(n_);
  decode_rows(*lease, syndrome.data(), 1, error.data(), std::nullopt);
  return error;
}

void BpOsdDecoder::decode_batch(const std::uint8_t* syndromes, std::uint64_t rows,
                                std::uint8_t* out) const {
  const std::uint64_t tasks = rows / kRowsPerTask + (rows % kRowsPerTask != 0);
  // A task stops at its first bad row; the error of the first failing task names the first bad
  // row of all, whichever thread met its own first.
  std::vector<std::exception_ptr> refused(tasks);
  ov::parallel_for(0, static_cast<std::int64_t>(tasks), [&](std::int64_t t) {
    ov::interrupt_point();  // only the calling thread ever checks
    typename WorkspacePool<Scratch>::Lease lease(*pool_, [&] { return make_scratch(); });
    const std::uint64_t first = static_cast<std::uint64_t>(t) * kRowsPerTask;
    const std::uint64_t count = std::min(rows - first, kRowsPerTask);
    try {
      decode_rows(*lease, syndromes + first * m_, count, out + first * n_, first);
    } catch (const ov::ValueError&) {
      refused[static_cast<std::size_t>(t)] = std::current_exception();
    }
  });
  for (const auto& e : refused) {
    if (e) std::rethrow_exception(e);
  }
}

void BpOsdDecoder::observable_flips(const std::uint8_t* errors, std::uint64_t rows,
                                    std::uint8_t* out) const {
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r % 1024 == 0) ov::interrupt_point();
    std::uint8_t* o = out + r * n_obs_;
    std::fill(o, o + n_obs_, 0);
    add_flips(errors + r * n_, o);
  }
}

void BpOsdDecoder::add_flips(const std::uint8_t* error, std::uint8_t* flips) const {
  for (std::uint64_t j = 0; j < n_; ++j) {
    if (error[j] == 0) continue;
    for (std::uint32_t k : col_obs_[j]) flips[k] ^= 1;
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
  ov::checked_size(kBlock, m_ + n_obs_ + n_, "a block of sampled shots");
  auto run_block = [&](std::uint64_t b, std::uint64_t count, std::vector<std::uint32_t>& wrong) {
    typename WorkspacePool<Scratch>::Lease lease(*pool_, [&] { return make_scratch(); });
    Scratch& s = *lease;
    s.det.assign(kBlock * m_, 0);
    s.obs.assign(kBlock * n_obs_, 0);
    sampler.draw_block(base, first_block + b, count, [&](std::uint64_t shot, std::uint32_t j) {
      for (std::uint32_t d : model_->mechanism_detectors(j)) s.det[shot * m_ + d] ^= 1;
      for (std::uint32_t o : model_->mechanism_observables(j)) s.obs[shot * n_obs_ + o] ^= 1;
    });
    s.errors.resize(kBlock * n_);
    // Sampled syndromes come from errors, so they always lie in the column space.
    decode_rows(s, s.det.data(), count, s.errors.data(), 0);
    for (std::uint64_t shot = 0; shot < count; ++shot) {
      std::uint8_t* o = s.obs.data() + shot * n_obs_;
      add_flips(s.errors.data() + shot * n_, o);
      if (std::any_of(o, o + n_obs_, [](std::uint8_t x) { return x != 0; }))
        wrong.push_back(static_cast<std::uint32_t>(shot));
    }
  };
  return count_block_errors(shots, kBlock, max_errors, first_block, run_block);
}

}  // namespace ov_qec
