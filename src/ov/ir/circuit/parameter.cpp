// Parameter evaluation, binding and equality.
#include "ov/ir/circuit/parameter.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <tuple>
#include <variant>

#include "ov/common/errors.h"

namespace ov_ir {

// Builds the lookup on the first call and caches it in the mutable index_. insert_or_assign walks
// items_ in order, so a repeated name keeps its last value: items {("t",1),("t",2)} make find("t")
// return 2. The keys view strings inside items_, which is why copying rebuilds the cache instead
// of sharing it.
const ParamValues::Index& ParamValues::index() const {
  if (!index_) {
    Index index;
    index.reserve(items_.size());
    for (const auto& [name, value] : items_) index.insert_or_assign(name, value);
    index_ = std::move(index);
  }
  return *index_;
}

// Raises the internal failure whose exact message the tests check. The header declares it
// [[noreturn]], which is what lets Parameter::value leave its Variable case without a return.
void fail_unbound(const std::string& name) {
  OV_FAIL("Cannot evaluate unbound variable '{}'. Call dag.bind() first.", name);
}

// The shared heap payload behind every non-constant Parameter. refs starts at 1 for the creating
// Parameter, and it is mutable so retain can count through the const Symbol* held in the union.
struct Parameter::Symbol {
  mutable std::atomic<std::uint32_t> refs{1};
  std::variant<Variable, ParameterExpr> data;
};

// Relaxed ordering is enough for the increment: the Parameter being copied already holds a
// reference, so the payload cannot be freed meanwhile.
void Parameter::retain() const { sym_->refs.fetch_add(1, std::memory_order_relaxed); }

// A constant holds a double's bits rather than a pointer, so it must be skipped. A moved-from
// Parameter has been reset to Const and frees nothing. acq_rel makes every earlier use by other
// owners visible to the last owner before it deletes.
void Parameter::release() noexcept {
  if (kind_ != Kind::Const && sym_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete sym_;
}

// Serves the by-value operator=: after the swap, the old payload sits in the argument and is
// released by its destructor.
void Parameter::swap(Parameter& o) noexcept {
  std::swap(kind_, o.kind_);
  // Both members of the union are trivially copyable words: swap the raw bits.
  unsigned char tmp[sizeof(value_)];
  std::memcpy(tmp, &value_, sizeof(tmp));
  std::memcpy(&value_, &o.value_, sizeof(tmp));
  std::memcpy(&o.value_, tmp, sizeof(tmp));
}

// Valid only when kind() matches; for a constant, sym_ would read a double's bits. Callers check
// kind() first.
const Parameter::Variable& Parameter::var() const { return std::get<Variable>(sym_->data); }
const ParameterExpr& Parameter::expression() const { return std::get<ParameterExpr>(sym_->data); }

// Starts from the default constant and then overwrites the union with the new payload; the count
// of 1 belongs to p.
Parameter Parameter::variable(std::string name, std::uint64_t id) {
  Parameter p;
  p.sym_ = new Symbol{{1}, Variable{std::move(name), id}};
  p.kind_ = Kind::Variable;
  return p;
}

Parameter Parameter::expr(ParameterExpr e) {
  Parameter p;
  p.sym_ = new Symbol{{1}, std::move(e)};
  p.kind_ = Kind::Expr;
  return p;
}

// A bare variable always fails, because only bind turns it into a number. An expression fails at
// its leftmost unbound variable.
double Parameter::value() const {
  switch (kind()) {
    case Kind::Const:
      return const_value();
    case Kind::Variable:
      fail_unbound(var().name);
    case Kind::Expr:
      return expression().evaluate();
  }
  return 0.0;
}

// Makes the same walk as value, but reports an unbound variable as nullopt instead of failing.
std::optional<double> Parameter::try_evaluate() const {
  switch (kind()) {
    case Kind::Const:
      return const_value();
    case Kind::Variable:
      return std::nullopt;
    case Kind::Expr:
      return expression().try_evaluate();
  }
  return std::nullopt;
}

// Binding goes by name; the id is dropped, so V("a",7) becomes C(2). An expression with no free
// variable left collapses to a constant: 2*t with t=0.25 gives 0.5. A partial binding keeps the
// tree's shape: a+b with b=1 gives a+1.
Parameter Parameter::bind(const ParamValues& values) const {
  switch (kind()) {
    case Kind::Const:
      return *this;
    case Kind::Variable:
      if (auto v = values.find(var().name)) return constant(*v);
      return *this;
    case Kind::Expr: {
      ParameterExpr bound = expression().bind(values);
      if (auto v = bound.try_evaluate()) return constant(*v);
      return expr(std::move(bound));
    }
  }
  return *this;
}

// Forward differentiation: each node returns (value, derivative), and a parent combines its
// children's pairs. Example with y/x at x=0.5, y=-2: the left pair is (-2,0) and the right pair is
// (0.5,1). The derivative is (0*0.5 - (-2)*1)/0.25 = 8.
std::optional<std::pair<double, double>> Parameter::value_and_derivative(
    std::string_view name, const ParamValues& values) const {
  using Pair = std::pair<double, double>;
  switch (kind()) {
    case Kind::Const:
      return Pair{const_value(), 0.0};
    case Kind::Variable: {
      const auto v = values.find(var().name);
      if (!v) return std::nullopt;
      // The derivative is 1 only for the variable asked about, matched by name alone; the id is
      // not compared.
      return Pair{*v, var().name == name ? 1.0 : 0.0};
    }
    // Expressions leave the switch so that the code below can recurse into their operands.
    case Kind::Expr:
      break;
  }
  const ParameterExpr& e = expression();
  const auto a = e.left().value_and_derivative(name, values);
  if (!a) return std::nullopt;
  const auto [x, dx] = *a;
  double y = 0.0, dy = 0.0;
  // One-operand ops leave y and dy at 0, and the cases below ignore them.
  if (e.binary()) {
    const auto b = e.right().value_and_derivative(name, values);
    if (!b) return std::nullopt;
    std::tie(y, dy) = *b;
  }
  switch (e.op()) {
    case ParameterExpr::Op::Add:
      return Pair{x + y, dx + dy};
    case ParameterExpr::Op::Sub:
      return Pair{x - y, dx - dy};
    case ParameterExpr::Op::Mul:
      // The product rule. For x*x at x=0.5 it gives 1*0.5 + 0.5*1 = 1.
      return Pair{x * y, dx * y + x * dy};
    case ParameterExpr::Op::Div:
      return Pair{x / y, (dx * y - x * dy) / (y * y)};
    case ParameterExpr::Op::Neg:
      return Pair{-x, -dx};
    // The chain rule: sin(2x) at x=0.5 gives 2cos(1).
    case ParameterExpr::Op::Sin:
      return Pair{std::sin(x), std::cos(x) * dx};
    case ParameterExpr::Op::Cos:
      return Pair{std::cos(x), -std::sin(x) * dx};
    case ParameterExpr::Op::Exp:
      return Pair{std::exp(x), std::exp(x) * dx};
  }
  return std::nullopt;
}

// True as soon as one leaf variable has a value; the || in the expression version stops at the
// first hit.
bool Parameter::uses_any(const ParamValues& values) const {
  switch (kind()) {
    case Kind::Const:
      return false;
    case Kind::Variable:
      return values.contains(var().name);
    case Kind::Expr:
      return expression().uses_any(values);
  }
  return false;
}

// Walks the tree left then right, keeping duplicates, so x*x+y gives x, x, y. A constant adds
// nothing.
void Parameter::append_variable_names(std::vector<std::string>& out) const {
  if (kind() == Kind::Variable) out.push_back(var().name);
  if (kind() == Kind::Expr) expression().append_variable_names(out);
}

std::vector<std::string> Parameter::variable_names() const {
  std::vector<std::string> out;
  append_variable_names(out);
  return out;
}

// The kinds must match first. Constants compare as doubles, so 0.0 equals -0.0 and NaN never
// equals itself. Variables need both name and id equal. Expressions compare by structure, so two
// separately built trees are equal without sharing a payload.
bool operator==(const Parameter& a, const Parameter& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Parameter::Kind::Const:
      return a.const_value() == b.const_value();
    case Parameter::Kind::Variable:
      return a.var().name == b.var().name && a.var().id == b.var().id;
    case Parameter::Kind::Expr:
      return a.expression() == b.expression();
  }
  return false;
}

// y is ignored by one-operand ops. Division follows IEEE, so 1/0 is +inf and 0/0 is NaN.
double ParameterExpr::apply(double x, double y) const {
  switch (op_) {
    case Op::Add:
      return x + y;
    case Op::Sub:
      return x - y;
    case Op::Mul:
      return x * y;
    case Op::Div:
      return x / y;
    case Op::Neg:
      return -x;
    case Op::Sin:
      return std::sin(x);
    case Op::Cos:
      return std::cos(x);
    case Op::Exp:
      return std::exp(x);
  }
  return 0.0;
}

double ParameterExpr::evaluate() const {
  // Left operand first, so that with two free variables the left one is named.
  const double x = a_.value();
  const double y = binary() ? b_.value() : 0.0;
  return apply(x, y);
}

// Returns nullopt as soon as the left operand is unbound, without evaluating the right one.
std::optional<double> ParameterExpr::try_evaluate() const {
  auto x = a_.try_evaluate();
  if (!x) return std::nullopt;
  double y = 0.0;
  if (binary()) {
    auto r = b_.try_evaluate();
    if (!r) return std::nullopt;
    y = *r;
  }
  return apply(*x, y);
}

// Rebinds each operand and builds a new node; Parameter::bind decides whether the result collapses
// to a constant.
ParameterExpr ParameterExpr::bind(const ParamValues& values) const {
  if (binary()) return ParameterExpr(op_, a_.bind(values), b_.bind(values));
  return ParameterExpr(op_, a_.bind(values));
}

bool ParameterExpr::uses_any(const ParamValues& values) const {
  return a_.uses_any(values) || (binary() && b_.uses_any(values));
}

void ParameterExpr::append_variable_names(std::vector<std::string>& out) const {
  a_.append_variable_names(out);
  if (binary()) b_.append_variable_names(out);
}

std::vector<std::string> ParameterExpr::variable_names() const {
  std::vector<std::string> out;
  append_variable_names(out);
  return out;
}

// The ops are equal by this point, so a single binary() check covers both sides; the right
// operands matter only for two-operand ops.
bool operator==(const ParameterExpr& a, const ParameterExpr& b) {
  if (a.op_ != b.op_ || !(a.a_ == b.a_)) return false;
  return !a.binary() || a.b_ == b.b_;
}

}  // namespace ov_ir
