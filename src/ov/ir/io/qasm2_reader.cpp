// OpenQASM 2 reader: one forward scan over statements (they end at `;`, not at line ends);
// gate definitions are compiled when declared and expanded at each use.
#include "ov/ir/io/qasm2_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/ir/io/angle_expr.h"
#include "ov/ir/io/qasm_text.h"

namespace ov_ir {
namespace {

using qasm_text::Cursor;
using qasm_text::IndexRead;

constexpr const char* kNoQubits = "Could not parse QASM: no qubit declaration found";

// What one operation may cost through to the built DAG (its record here, its node and edges
// there); bounds the work a program can ask for before any of it is done.
constexpr std::size_t kBytesPerOp = sizeof(QasmOp) + 160;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

struct Register {
  std::string_view name;
  bool quantum;
  std::uint64_t offset;  // flat index of element 0
  std::uint64_t size;
};

// An operand as written: one element of a register, or the whole register.
struct Operand {
  const Register* reg;
  bool whole;
  std::uint64_t index;  // the element, when not whole
  // Element `i` of a broadcast (a single element stands for itself in every round).
  std::uint64_t flat(std::uint64_t i) const { return reg->offset + (whole ? i : index); }
  std::uint64_t element(std::uint64_t i) const { return whole ? i : index; }
};

// A call inside a gate body, on the definition's qubit arguments.
struct BodyOp {
  const QasmBuiltin* builtin = nullptr;
  std::uint32_t def = 0;  // a user gate, when neither builtin nor barrier
  bool barrier = false;
  std::uint32_t first_arg = 0, n_args = 0;
  std::uint32_t first_angle = 0, n_angles = 0;
};

struct GateDef {
  std::string_view name;
  std::uint32_t n_params = 0;
  std::uint32_t n_qubits = 0;
  bool opaque = false;
  std::string_view reaches_opaque;  // an opaque gate the body calls, directly or not
  std::vector<BodyOp> body;
  std::vector<std::uint32_t> args;  // which qubit argument each call operand is
  std::vector<AngleExpr> angles;
  std::uint64_t expanded_ops = 0;  // operations one use adds (saturating)
};

// One definition being expanded: the next call of its body, and where its parameter values
// and qubits start on the reader's stacks.
struct Frame {
  const GateDef* def;
  std::size_t next;
  std::size_t values;
  std::size_t wires;
};

// The gate a call names: a definition of the program, or a built-in.
struct Callee {
  const GateDef* def = nullptr;
  const QasmBuiltin* builtin = nullptr;
  std::uint32_t def_index = 0;
  std::uint32_t n_params = 0;
  std::uint32_t n_qubits = 0;
  std::uint64_t ops = 0;
};

// Sizes of the registers declared so far, as the DAG will have them.
struct Sizes {
  std::uint64_t n_qubits = 0;
  std::uint64_t n_cbits = 0;  // at least n_qubits
};

// What the reader needs of where its operations go, besides the operations themselves.
class Target : public QasmSink {
 public:
  virtual void sizes(Sizes s) = 0;
  // The reader is about to add operations; `total` guesses how many the program adds in all.
  virtual void expect(std::uint64_t total) = 0;

 protected:
  ~Target() = default;
};

class Reader {
 public:
  Reader(std::string_view text, Target& out) : c_(text), out_(out) {}

  Sizes run() {
    std::uint64_t statements = 0;
    while (!c_.at_end()) {
      if ((++statements & 0x3FF) == 0) ov::interrupt_point();
      statement();
    }
    if (!have_qubits_) throw ov::ValueError(kNoQubits);
    return sizes();
  }

 private:
  // ---- messages ----

  [[noreturn]] void fail(std::string_view what) const {
    throw ov::ValueError(fmt::format("Could not parse QASM line {}: {}", line_, what));
  }
  std::string next_text() {
    if (c_.at_end()) return "the end of the text";
    return fmt::format("'{}'", c_.excerpt());
  }
  void expect(char ch, std::string_view where) {
    if (!c_.accept(ch)) fail(fmt::format("expected '{}' {}, found {}", ch, where, next_text()));
  }
  void end_statement() { expect(';', "at the end of the statement"); }
  std::string_view name_after(std::string_view what) {
    const std::string_view name = c_.identifier();
    if (name.empty()) fail(fmt::format("expected {}, found {}", what, next_text()));
    return name;
  }

  // ---- statements ----

  void statement() {
    line_ = c_.line();
    if (c_.accept(';')) return;  // an empty statement
    const std::string_view word = c_.identifier();
    if (word.empty()) fail(fmt::format("expected a statement, found {}", next_text()));
    if (word == "OPENQASM") {
      if (c_.number_text().empty()) {
        fail(fmt::format("expected a version number, found {}", next_text()));
      }
      end_statement();
    } else if (word == "include") {
      include();
    } else if (word == "qreg" || word == "creg") {
      const std::string_view name = name_after("a register name");
      const std::uint64_t size = register_size();
      end_statement();
      declare(name, word == "qreg", size);
    } else if (word == "qubit" || word == "bit") {
      const std::uint64_t size = register_size();
      const std::string_view name = name_after("a register name");
      end_statement();
      declare(name, word == "qubit", size);
    } else if (word == "gate" || word == "opaque") {
      definition(word == "opaque");
    } else if (word == "if") {
      fail("classically controlled operations are not supported");
    } else {
      const std::string lower = ascii_lower(word);
      if (lower == "measure") {
        measure();
      } else if (lower == "reset") {
        reset();
      } else if (lower == "barrier") {
        barrier();
      } else {
        gate_call(word);
      }
    }
  }

  // The text never makes the reader open a file; qelib1.inc's gates are built in.
  void include() {
    const auto file = c_.string_literal();
    if (!file) fail(fmt::format("expected a file name in quotes, found {}", next_text()));
    if (*file != "qelib1.inc") {
      fail(fmt::format("cannot include \"{}\": only \"qelib1.inc\" is known", *file));
    }
    end_statement();
  }

  std::uint64_t register_size() {
    expect('[', "before the register size");
    std::uint64_t n = 0;
    std::string_view digits;
    const auto r = c_.index(n, &digits);
    if (!r) fail(fmt::format("expected a register size, found {}", next_text()));
    if (*r == IndexRead::Overflow) fail(fmt::format("register size {} is too large", digits));
    expect(']', "after the register size");
    return n;
  }

  void declare(std::string_view name, bool quantum, std::uint64_t size) {
    if (registers_by_name_.contains(name)) {
      fail(fmt::format("register '{}' is already declared", name));
    }
    std::uint64_t& total = quantum ? n_qubits_ : n_cbits_;
    const Register& reg = registers_.emplace_back(Register{name, quantum, total, size});
    registers_by_name_.emplace(name, &reg);
    // Sizes beyond 64 bits in total are beyond any machine: building the DAG refuses them.
    total = add_sat(total, size);
    have_qubits_ = have_qubits_ || quantum;
    out_.sizes(sizes());
  }

  Sizes sizes() const { return Sizes{n_qubits_, std::max(n_qubits_, n_cbits_)}; }

  const Register* find_register(std::string_view name) {
    if (last_register_ && last_register_->name == name) return last_register_;
    const auto it = registers_by_name_.find(name);
    if (it == registers_by_name_.end()) return nullptr;
    return last_register_ = it->second;
  }

  Operand operand(bool quantum) {
    const std::string_view name = name_after(quantum ? "a qubit operand" : "a bit operand");
    const Register* reg = find_register(name);
    if (!reg) {
      if (!have_qubits_) throw ov::ValueError(kNoQubits);
      fail(fmt::format("unknown register '{}'", name));
    }
    if (reg->quantum != quantum) {
      fail(fmt::format("'{}' is a {} register, not a {} one", name,
                       reg->quantum ? "quantum" : "classical", quantum ? "quantum" : "classical"));
    }
    Operand op{reg, true, 0};
    if (!c_.accept('[')) return op;
    std::string_view digits;
    const auto r = c_.index(op.index, &digits);
    if (!r) fail(fmt::format("expected an index after '{}[', found {}", name, next_text()));
    if (*r == IndexRead::Overflow || op.index >= reg->size) {
      const std::string shown =
          digits.size() <= 40 ? std::string(digits) : std::string(digits.substr(0, 37)) + "...";
      fail(fmt::format("{} index {} is outside the register {} of size {}",
                       quantum ? "qubit" : "classical bit", shown, name, reg->size));
    }
    expect(']', "after the index");
    op.whole = false;
    return op;
  }

  // Comma-separated qubit operands up to the statement's `;`.
  void operand_list() {
    operands_.clear();
    do {
      operands_.push_back(operand(true));
    } while (c_.accept(','));
    end_statement();
  }

  // Rounds of a broadcast: whole registers go element by element and must agree in size.
  std::uint64_t broadcast_rounds(std::span<const Operand> ops) {
    const Operand* first = nullptr;
    for (const Operand& op : ops) {
      if (!op.whole) continue;
      if (!first) {
        first = &op;
      } else if (op.reg->size != first->reg->size) {
        fail(fmt::format("registers of different sizes in one broadcast: {} has {}, {} has {}",
                         first->reg->name, first->reg->size, op.reg->name, op.reg->size));
      }
    }
    return first ? first->reg->size : 1;
  }

  // Refuses, before any of it is done, work that could not fit in memory.
  void room(std::uint64_t calls, std::uint64_t ops_per_call) {
    const std::uint64_t need = add_sat(ops_, mul_sat(calls, ops_per_call));
    if (ops_ == 0 && need > 0) out_.expect(guess_total(need));
    ops_ = need;  // each call adds exactly what it announces
    if (need <= room_checked_) return;
    // Some headroom, so a program that grows past the probe size asks again only rarely.
    const std::uint64_t ask = add_sat(need, need / 8);
    ov::checked_size(ask, kBytesPerOp, fmt::format("A program of {} operations", need));
    room_checked_ = ask;
  }

  // At the first operation: the statements left (each ends at a `;`) times what a call of the
  // program's definitions adds on average, within bounds. Only sizes the first allocation.
  std::uint64_t guess_total(std::uint64_t first) const {
    const std::string_view rest = c_.text().substr(c_.pos());
    const auto ends = static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), ';'));
    std::uint64_t per_call = 1;
    if (!defs_.empty()) {
      std::uint64_t sum = 0;
      for (const GateDef& d : defs_) sum = add_sat(sum, d.expanded_ops);
      per_call = std::clamp<std::uint64_t>(sum / defs_.size(), 1, 8);
    }
    return add_sat(first, mul_sat(ends, per_call));
  }

  // ---- gate calls ----

  Callee resolve(std::string_view name) {
    Callee c;
    if (!def_index_.empty()) {
      if (const auto it = def_index_.find(name); it != def_index_.end()) {
        c.def_index = it->second;
        c.def = &defs_[it->second];
        c.n_params = c.def->n_params;
        c.n_qubits = c.def->n_qubits;
        c.ops = c.def->expanded_ops;
        return c;
      }
    }
    // Built-in names are matched without regard to case; user gates keep theirs.
    char lower[8];
    if (name.size() <= sizeof lower) {
      for (std::size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        lower[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
      }
      c.builtin = find_qasm2_builtin(std::string_view(lower, name.size()));
    }
    if (!c.builtin) fail(fmt::format("unknown gate '{}'", name));
    c.n_params = c.builtin->n_params;
    c.n_qubits = c.builtin->n_qubits;
    c.ops = c.builtin->n_ops;
    return c;
  }

  void check_counts(std::string_view name, const Callee& c, std::size_t params,
                    std::size_t qubits) {
    if (params != c.n_params) {
      fail(fmt::format("'{}' takes {} parameter(s), got {}", name, c.n_params, params));
    }
    if (qubits != c.n_qubits) {
      fail(fmt::format("'{}' acts on {} qubit(s), got {}", name, c.n_qubits, qubits));
    }
  }

  void gate_call(std::string_view name) {
    const Callee callee = resolve(name);
    if (callee.def && callee.def->opaque) {
      fail(fmt::format("gate '{}' is opaque: it has no definition to apply", name));
    }
    if (callee.def && !callee.def->reaches_opaque.empty()) {
      fail(fmt::format("gate '{}' calls the opaque gate '{}', which has no definition to apply",
                       name, callee.def->reaches_opaque));
    }
    params_.clear();
    if (c_.accept('(') && !c_.accept(')')) {
      do {
        Cursor start = c_;
        const auto v = angles_.read_value(c_);
        if (!v) fail(fmt::format("cannot read the angle at '{}'", start.excerpt()));
        params_.push_back(*v);
      } while (c_.accept(','));
      expect(')', "after the parameters");
    }
    operand_list();
    check_counts(name, callee, params_.size(), operands_.size());
    const std::uint64_t rounds = broadcast_rounds(operands_);
    room(rounds, callee.ops);
    for (std::uint64_t i = 0; i < rounds; ++i) {
      if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
      wires_.clear();
      for (const Operand& op : operands_) wires_.push_back(op.flat(i));
      check_distinct(wires_, operands_, i);
      if (callee.builtin) {
        emit_qasm2_builtin(*callee.builtin, params_.data(), wires_.data(), out_);
      } else {
        expand(*callee.def, params_, wires_);
      }
    }
  }

  void check_distinct(std::span<const std::uint64_t> wires, std::span<const Operand> ops,
                      std::uint64_t round) {
    for (std::size_t a = 0; a < wires.size(); ++a) {
      for (std::size_t b = a + 1; b < wires.size(); ++b) {
        if (wires[a] != wires[b]) continue;
        fail(fmt::format("qubit {}[{}] is named twice", ops[a].reg->name, ops[a].element(round)));
      }
    }
  }

  // A use of a definition: its body is walked with an explicit stack of frames, so nesting
  // costs heap and never the call stack. Each frame's angles and qubits sit at the tops of
  // `values_` and `wires_` while it runs.
  void expand(const GateDef& top, std::span<const double> params,
              std::span<const std::uint64_t> qubits) {
    values_.assign(params.begin(), params.end());
    def_wires_.assign(qubits.begin(), qubits.end());
    frames_.clear();
    frames_.push_back(Frame{&top, 0, 0, 0});
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.def->body.size()) {
        values_.resize(f.values);
        def_wires_.resize(f.wires);
        frames_.pop_back();
        continue;
      }
      if ((++expanded_ & 0xFFF) == 0) ov::interrupt_point();
      const GateDef& def = *f.def;
      const BodyOp& op = def.body[f.next++];
      const std::span<const double> params(values_.data() + f.values, def.n_params);
      const std::uint64_t* frame_wires = def_wires_.data() + f.wires;
      if (op.builtin) {
        // Built-ins take at most four angles and five qubits: no stack traffic for them.
        double angles[4];
        std::uint64_t wires[5];
        for (std::uint32_t k = 0; k < op.n_angles; ++k) {
          angles[k] = def.angles[op.first_angle + k].evaluate(params, stack_);
        }
        for (std::uint32_t k = 0; k < op.n_args; ++k) {
          wires[k] = frame_wires[def.args[op.first_arg + k]];
        }
        emit_qasm2_builtin(*op.builtin, angles, wires, out_);
        continue;
      }
      const std::size_t values = values_.size(), wires = def_wires_.size();
      for (std::uint32_t k = 0; k < op.n_angles; ++k) {
        const double v = def.angles[op.first_angle + k].evaluate(
            std::span(values_.data() + f.values, def.n_params), stack_);
        values_.push_back(v);
      }
      for (std::uint32_t k = 0; k < op.n_args; ++k) {
        const std::uint64_t w = def_wires_[f.wires + def.args[op.first_arg + k]];
        def_wires_.push_back(w);
      }
      if (op.barrier) {
        out_.gate(OpKind::Barrier, {}, std::span(def_wires_.data() + wires, op.n_args));
      } else {
        frames_.push_back(Frame{&defs_[op.def], 0, values, wires});
        continue;
      }
      values_.resize(values);
      def_wires_.resize(wires);
    }
  }

  // ---- definitions ----

  void definition(bool opaque) {
    const std::size_t def_line = line_;
    const std::string_view name = name_after("a gate name");
    if (name == "U" || name == "CX") {
      fail(fmt::format("'{}' is built into the language and cannot be redefined", name));
    }
    if (def_index_.contains(name)) fail(fmt::format("gate '{}' is already defined", name));
    GateDef def;
    def.name = name;
    def.opaque = opaque;
    qasm_text::NameIndex params, qargs;
    if (c_.accept('(') && !c_.accept(')')) {
      identifier_list(params, "parameter");
      expect(')', "after the parameter names");
    }
    identifier_list(qargs, "qubit argument");
    named_in_call_.assign(qargs.size(), 0);
    def.n_params = static_cast<std::uint32_t>(params.size());
    def.n_qubits = static_cast<std::uint32_t>(qargs.size());
    if (opaque) {
      end_statement();
    } else {
      expect('{', "before the gate body");
      while (!c_.accept('}')) {
        if (c_.at_end()) {
          line_ = def_line;
          fail(fmt::format("the body of gate '{}' has no closing '}}'", name));
        }
        body_statement(def, params, qargs);
      }
    }
    // Names of the program's own gates win over built-in ones: writers define gates such as
    // `ecr` or `ryy` themselves, and what the text says is what it means.
    def_index_.emplace(name, static_cast<std::uint32_t>(defs_.size()));
    defs_.push_back(std::move(def));
  }

  void identifier_list(qasm_text::NameIndex& out, std::string_view what) {
    do {
      const std::string_view id = name_after(fmt::format("a {} name", what));
      if (!out.add(id)) fail(fmt::format("{} '{}' is named twice", what, id));
    } while (c_.accept(','));
  }

  // Body calls address their angles and operands with 32-bit offsets.
  void check_body_size(const GateDef& def) const {
    if (def.angles.size() > UINT32_MAX || def.args.size() > UINT32_MAX) {
      fail(fmt::format("the body of gate '{}' is too long", def.name));
    }
  }

  void body_statement(GateDef& def, const qasm_text::NameIndex& params,
                      const qasm_text::NameIndex& qargs) {
    line_ = c_.line();
    if (c_.accept(';')) return;
    const std::string_view word = name_after("a gate call");
    const std::string lower = ascii_lower(word);
    BodyOp op;
    Callee callee;
    op.barrier = lower == "barrier";
    if (!op.barrier) {
      static constexpr std::string_view kNotInBodies[] = {"measure", "reset", "if",  "gate",
                                                          "opaque",  "qreg",  "creg"};
      if (std::find(std::begin(kNotInBodies), std::end(kNotInBodies), lower) !=
          std::end(kNotInBodies)) {
        fail(fmt::format("'{}' cannot appear inside a gate definition", word));
      }
      callee = resolve(word);
      op.builtin = callee.builtin;
      op.def = callee.def_index;
      if (callee.def && def.reaches_opaque.empty()) {
        def.reaches_opaque = callee.def->opaque ? callee.def->name : callee.def->reaches_opaque;
      }
    }
    op.first_angle = static_cast<std::uint32_t>(def.angles.size());
    if (c_.accept('(') && !c_.accept(')')) {
      do {
        AngleExpr& e = def.angles.emplace_back();
        Cursor start = c_;
        if (!angles_.read(c_, params, e.steps)) {
          fail(fmt::format("cannot read the angle at '{}'", start.excerpt()));
        }
      } while (c_.accept(','));
      expect(')', "after the parameters");
    }
    check_body_size(def);
    op.n_angles = static_cast<std::uint32_t>(def.angles.size()) - op.first_angle;
    op.first_arg = static_cast<std::uint32_t>(def.args.size());
    // Each argument remembers the last call that named it (calls counted from 1).
    const auto call = static_cast<std::uint32_t>(def.body.size() + 1);
    do {
      const std::string_view arg = name_after("a qubit argument");
      const auto index = qargs.find(arg);
      if (!index) fail(fmt::format("'{}' is not a qubit argument of gate '{}'", arg, def.name));
      if (named_in_call_[*index] == call) {
        fail(fmt::format("qubit argument '{}' is named twice", arg));
      }
      named_in_call_[*index] = call;
      def.args.push_back(*index);
    } while (c_.accept(','));
    end_statement();
    check_body_size(def);
    op.n_args = static_cast<std::uint32_t>(def.args.size()) - op.first_arg;
    if (op.barrier) {
      if (op.n_angles != 0) fail("a barrier takes no parameters");
      def.expanded_ops = add_sat(def.expanded_ops, 1);
    } else {
      check_counts(word, callee, op.n_angles, op.n_args);
      def.expanded_ops = add_sat(def.expanded_ops, callee.ops);
    }
    def.body.push_back(op);
  }

  // ---- measure, reset, barrier ----

  void measure() {
    const Operand q = operand(true);
    if (!c_.accept("->")) {
      // Without a target the bit is the one of the qubit's own flat index, as this reader has
      // always read it.
      end_statement();
      const std::uint64_t rounds = q.whole ? q.reg->size : 1;
      room(rounds, 1);
      for (std::uint64_t i = 0; i < rounds; ++i) put_measure(q.flat(i), q.flat(i), i);
      return;
    }
    const Operand b = operand(false);
    end_statement();
    if (q.whole != b.whole) {
      fail("measure needs a qubit and a bit, or two registers of the same size");
    }
    if (q.whole && q.reg->size != b.reg->size) {
      fail(fmt::format("registers of different sizes in one broadcast: {} has {}, {} has {}",
                       q.reg->name, q.reg->size, b.reg->name, b.reg->size));
    }
    const std::uint64_t rounds = q.whole ? q.reg->size : 1;
    room(rounds, 1);
    for (std::uint64_t i = 0; i < rounds; ++i) put_measure(q.flat(i), b.flat(i), i);
  }

  void put_measure(std::uint64_t qubit, std::uint64_t bit, std::uint64_t round) {
    if ((round & 0xFFF) == 0xFFF) ov::interrupt_point();
    out_.measure(qubit, bit);
  }

  void reset() {
    const Operand q = operand(true);
    end_statement();
    const std::uint64_t rounds = q.whole ? q.reg->size : 1;
    room(rounds, 1);
    for (std::uint64_t i = 0; i < rounds; ++i) {
      if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
      const std::uint64_t wire[1] = {q.flat(i)};
      out_.gate(OpKind::Reset, {}, wire);
    }
  }

  // One barrier over every qubit listed, whole registers included.
  void barrier() {
    operand_list();
    std::uint64_t count = 0;
    for (const Operand& op : operands_) count = add_sat(count, op.whole ? op.reg->size : 1);
    if (count > 0xFFFFFFFFu) fail(fmt::format("a barrier over {} qubits is too wide", count));
    room(1, 1);
    ov::checked_size(count, 2 * sizeof(std::uint64_t),
                     fmt::format("A barrier of {} qubits", count));
    wires_.clear();
    for (const Operand& op : operands_) {
      const std::uint64_t n = op.whole ? op.reg->size : 1;
      for (std::uint64_t i = 0; i < n; ++i) {
        if ((i & 0xFFFF) == 0xFFFF) ov::interrupt_point();
        wires_.push_back(op.flat(i));
      }
    }
    std::vector<std::uint64_t> sorted = wires_;
    std::sort(sorted.begin(), sorted.end());
    if (const auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
      fail(fmt::format("qubit {} is named twice", qubit_name(*dup)));
    }
    out_.gate(OpKind::Barrier, {}, wires_);
  }

  std::string qubit_name(std::uint64_t flat) const {
    for (const Register& r : registers_) {
      if (r.quantum && flat >= r.offset && flat - r.offset < r.size) {
        return fmt::format("{}[{}]", r.name, flat - r.offset);
      }
    }
    return fmt::format("{}", flat);
  }

  Cursor c_;
  Target& out_;
  std::size_t line_ = 1;  // where the statement being read starts
  AngleReader angles_;
  std::uint64_t ops_ = 0;  // operations added so far

  std::deque<Register> registers_;  // stable addresses for the name index and operands
  std::unordered_map<std::string_view, const Register*> registers_by_name_;
  const Register* last_register_ = nullptr;
  std::uint64_t n_qubits_ = 0, n_cbits_ = 0;
  bool have_qubits_ = false;

  std::vector<GateDef> defs_;
  std::unordered_map<std::string_view, std::uint32_t> def_index_;
  std::vector<std::uint32_t> named_in_call_;  // per qubit argument of the definition being read

  std::uint64_t room_checked_ = 0;
  std::uint64_t expanded_ = 0;
  // Scratch reused across statements.
  std::vector<double> params_;
  std::vector<Operand> operands_;
  std::vector<std::uint64_t> wires_;
  std::vector<double> values_;
  std::vector<std::uint64_t> def_wires_;
  std::vector<double> stack_;
  std::vector<Frame> frames_;
};

// Keeps every operation, for a program read before it is built.
class Recorder final : public Target {
 public:
  void gate(OpKind kind, const std::array<double, 3>& angles,
            std::span<const std::uint64_t> qubits) override {
    list_.gate(kind, angles, qubits);
  }
  void measure(std::uint64_t qubit, std::uint64_t bit) override { list_.measure(qubit, bit); }
  void sizes(Sizes) override {}
  void expect(std::uint64_t) override {}
  std::vector<QasmOp> take() { return std::move(list_.ops); }

 private:
  QasmOpList list_;
};

// A fixed kind with constant angles, building only the parameters it takes.
OpType op_type(OpKind kind, const std::array<double, 3>& a) {
  switch (kind_param_count(kind)) {
    case 0:
      return OpType(kind);
    case 1: {
      const Parameter p = Parameter::constant(a[0]);
      return OpType(kind, std::span(&p, 1));
    }
    default: {
      const std::array<Parameter, 3> p = {Parameter::constant(a[0]), Parameter::constant(a[1]),
                                          Parameter::constant(a[2])};
      return OpType(kind, p);
    }
  }
}

// Adds operations to the DAG as they are read, which saves holding and walking them once more.
// The DAG's indices depend on the register sizes (flat i is DAG qubit n-1-i), so it is made at
// the first operation; a declaration that changes the sizes after that turns the operations
// so far back into records, once, and the DAG is built from the records at the end.
class Streamer final : public Target {
 public:
  void sizes(Sizes s) override {
    if (dag_ && (s.n_qubits != sizes_.n_qubits || s.n_cbits != sizes_.n_cbits)) to_records();
    sizes_ = s;
  }
  void expect(std::uint64_t total) override { expected_ = total; }

  void gate(OpKind kind, const std::array<double, 3>& angles,
            std::span<const std::uint64_t> qubits) override {
    if (recording_) {
      records_.gate(kind, angles, qubits);
      return;
    }
    QuantumDAG& d = dag();
    wires_.clear();
    for (const std::uint64_t q : qubits) wires_.push_back(sizes_.n_qubits - 1 - q);
    d.add_op(op_type(kind, angles), wires_);
  }

  void measure(std::uint64_t qubit, std::uint64_t bit) override {
    if (recording_) {
      records_.measure(qubit, bit);
      return;
    }
    dag().add_measure(sizes_.n_qubits - 1 - qubit, sizes_.n_cbits - 1 - bit);
  }

  QuantumDAG finish() && {
    if (recording_) {
      return QasmProgram{sizes_.n_qubits, sizes_.n_cbits, std::move(records_.ops)}.to_dag();
    }
    return std::move(dag());
  }

 private:
  QuantumDAG& dag() {
    if (!dag_) {
      dag_.emplace(sizes_.n_qubits, sizes_.n_cbits);
      // Room for the guessed operations up front (a node each, about two wires each), within
      // what the machine has: only addresses are reserved, pages come as they are used. The
      // machine is asked only when the guess is large; reading /proc costs microseconds.
      std::uint64_t ops = expected_;
      if (mul_sat(ops, kBytesPerOp) > (std::uint64_t{64} << 20)) {
        ops = std::min(ops, ov::available_memory_bytes() / 2 / kBytesPerOp);
      }
      dag_->graph().reserve(2 * sizes_.n_qubits + ops, sizes_.n_qubits + 2 * ops);
    }
    return *dag_;
  }

  void to_records() {
    const auto& graph = dag_->graph();
    std::size_t done = 0;
    for (const std::uint32_t node : dag_->topological_order()) {
      if ((++done & 0xFFF) == 0) ov::interrupt_point();
      const QuantumOp& op = graph[node];
      wires_.clear();
      for (const std::uint64_t d : op.qubits) wires_.push_back(sizes_.n_qubits - 1 - d);
      if (op.op_type.kind() == OpKind::Measure) {
        records_.measure(wires_[0], sizes_.n_cbits - 1 - op.classical_bits[0]);
        continue;
      }
      std::array<double, 3> angles{};
      const auto params = op.op_type.parameters();
      for (std::size_t i = 0; i < params.size() && i < 3; ++i) angles[i] = params[i].const_value();
      records_.gate(op.op_type.kind(), angles, wires_);
    }
    dag_.reset();
    recording_ = true;
  }

  Sizes sizes_;
  std::uint64_t expected_ = 0;
  std::optional<QuantumDAG> dag_;
  bool recording_ = false;
  QasmOpList records_;
  std::vector<std::uint64_t> wires_;
};

}  // namespace

QasmProgram scan_qasm2(std::string_view text) {
  Recorder out;
  const Sizes s = Reader(text, out).run();
  return QasmProgram{s.n_qubits, s.n_cbits, out.take()};
}

QuantumDAG from_qasm2(std::string_view text) {
  Streamer out;
  Reader(text, out).run();
  return std::move(out).finish();
}

QuantumDAG QasmProgram::to_dag() const {
  QuantumDAG dag(n_qubits, n_cbits);
  // One node per operation, and each wire it joins adds one edge net; growing the graph once
  // avoids moving every node as it fills.
  std::size_t wires = 0;
  for (const auto& op : ops) wires += op.qubits.size();
  dag.graph().reserve(2 * n_qubits + ops.size(), n_qubits + wires);
  std::vector<std::uint64_t> qubits;
  std::size_t done = 0;
  for (const auto& op : ops) {
    if ((++done & 0xFFF) == 0) ov::interrupt_point();
    qubits.clear();
    for (const std::uint64_t q : op.qubits) qubits.push_back(n_qubits - 1 - q);
    if (op.kind == OpKind::Measure) {
      dag.add_measure(qubits[0], n_cbits - 1 - op.cbit);
    } else {
      dag.add_op(op_type(op.kind, op.angles), qubits);
    }
  }
  return dag;
}

}  // namespace ov_ir
