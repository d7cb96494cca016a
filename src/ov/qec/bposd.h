// Belief propagation with ordered-statistics post-processing (BP+OSD) for any binary check
// matrix: syndromes in, errors (one bit per column) out, one shot or a batch on the thread
// pool, and, for a decoder read from a detector error model, sampled logical error rates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov/common/bytes.h"
#include "ov/qec/codes.h"
#include "ov/qec/gf2.h"
#include "ov/qec/matching_graph.h"
#include "ov/qec/workspace_pool.h"

namespace ov_qec {

enum class BpMethod : std::uint8_t { MinSum, ProductSum };
enum class OsdMethod : std::uint8_t { None, Osd0, Exhaustive, CombinationSweep };

struct BpOsdOptions {
  std::uint64_t max_iter = 50;
  BpMethod method = BpMethod::MinSum;
  double scaling = 0.625;  // min-sum only
  std::uint64_t osd_order = 7;
  OsdMethod osd_method = OsdMethod::CombinationSweep;
};

// "min_sum" / "product_sum" and "osd_0" / "osd_e" / "osd_cs" / "none"; ValueError otherwise.
BpMethod parse_bp_method(std::string_view text);
OsdMethod parse_osd_method(std::string_view text);
std::string_view bp_method_name(BpMethod m);
std::string_view osd_method_name(OsdMethod m);

// The largest exhaustive order: 2^20 candidates a shot.
inline constexpr std::uint64_t kMaxExhaustiveOrder = 20;

class BpOsdDecoder {
 public:
  // `priors`: one probability in (0, 1) per column, or one for all. ValueError for entries
  // other than 0 and 1, priors out of range or of the wrong length, or a scaling that is not
  // positive and finite. max_iter 0 runs no BP: OSD orders the columns by their priors.
  BpOsdDecoder(const BitMatrix& check_matrix, std::vector<double> priors, BpOsdOptions options);
  // Columns are the model's error mechanisms (any number of detectors each), their priors the
  // mechanisms' probabilities; the observables each flips are kept for predictions.
  static BpOsdDecoder from_dem(std::string_view text, BpOsdOptions options);
  BpOsdDecoder(const BpOsdDecoder& other);
  BpOsdDecoder(BpOsdDecoder&&) noexcept;
  ~BpOsdDecoder();

  // Binary saving form: the options, then the model or the matrix and priors.
  // load: ValueError for data that does not make a decoder.
  void save(ov::ByteWriter& w) const;
  static BpOsdDecoder load(ov::ByteReader& r);

  std::uint64_t n_checks() const { return m_; }
  std::uint64_t n_columns() const { return n_; }
  std::uint64_t rank() const { return rank_; }
  std::uint64_t n_observables() const { return n_obs_; }
  bool has_model() const { return model_ != nullptr; }
  const BpOsdOptions& options() const { return opt_; }
  const std::vector<double>& priors() const { return priors_; }
  // The order the OSD stage runs with: osd_order clamped to n_columns - rank (and, for the
  // exhaustive method, to kMaxExhaustiveOrder).
  std::uint64_t effective_order() const;
  BitMatrix check_matrix() const;
  BitMatrix observable_matrix() const;

  // One syndrome (one byte per check, non-zero: fired) to an error (one byte per column).
  // ValueError for a syndrome of the wrong length or, when OSD runs, outside the column space.
  std::vector<std::uint8_t> decode(std::span<const std::uint8_t> syndrome) const;
  // `rows` syndromes of n_checks bytes into rows x n_columns bytes, in parallel; the result does
  // not depend on the thread count. ValueError naming the first bad row.
  void decode_batch(const std::uint8_t* syndromes, std::uint64_t rows, std::uint8_t* out) const;
  // The observable flips of errors (rows x n_columns) into rows x n_observables.
  void observable_flips(const std::uint8_t* errors, std::uint64_t rows, std::uint8_t* out) const;
  // As GraphDecoder::logical_error_rate, over the model's mechanisms. ValueError for a decoder
  // that was not read from a detector error model.
  std::pair<std::uint64_t, std::uint64_t> logical_error_rate(
      std::uint64_t shots, std::optional<std::uint64_t> seed,
      std::optional<std::uint64_t> max_errors, std::uint64_t first_block = 0) const;

  struct Scratch;

 private:
  BpOsdDecoder();
  static BpOsdDecoder from_model(std::unique_ptr<MatchingGraph> model, BpOsdOptions options);
  // Check c of column v for every entry of `columns` (m checks); priors_ and opt_ are set.
  void build(std::uint64_t m, const Lists& columns);
  std::unique_ptr<Scratch> make_scratch() const;
  // `rows` syndromes into rows x n_columns bytes; ValueError for a row outside the column space
  // (naming it as row_base + its index when row_base is given).
  void decode_rows(Scratch& s, const std::uint8_t* syndromes, std::uint64_t rows, std::uint8_t* out,
                   std::optional<std::uint64_t> row_base) const;
  void iterate(Scratch& s) const;
  // OSD for s.syndrome from the posteriors s.lone_post into s.error; false when the syndrome
  // is outside the column space.
  bool osd(Scratch& s) const;
  // s.order: the columns by ascending s.lone_post, ties by column.
  void sort_columns(Scratch& s) const;
  double config_cost(const Scratch& s, const std::uint64_t* combo) const;
  void check_syndrome_row(std::span<const std::uint8_t> row, std::uint64_t index) const;
  // XORs into `flips` (a byte per observable) the observables `error` (a byte per column) flips.
  void add_flips(const std::uint8_t* error, std::uint8_t* flips) const;

  std::uint64_t m_ = 0, n_ = 0, rank_ = 0, n_obs_ = 0;
  BpOsdOptions opt_;
  std::vector<double> priors_, llr_, cost_;
  bool uniform_cost_ = true;
  // Edges in check order: check c owns edges row_off_[c] .. row_off_[c + 1]).
  std::vector<std::uint32_t> row_off_, edge_col_, edge_row_;
  std::uint32_t max_row_degree_ = 0;
  // Column v's checks as packed bits, gf2_words(m_) words each.
  std::vector<std::uint64_t> col_bits_;
  Lists col_obs_;  // observables each column flips (from a model)
  std::unique_ptr<MatchingGraph> model_;
  std::unique_ptr<WorkspacePool<Scratch>> pool_;  // made by build()
};

}  // namespace ov_qec
