// Gate parameters: a constant, a named variable or an expression tree over parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ov_ir {

class ParameterExpr;

// Values for binding: variable name -> number, looked up by name in constant time. Later
// entries win on repeated names; items() keeps the order given.
class ParamValues {
 public:
  ParamValues() = default;
  explicit ParamValues(std::vector<std::pair<std::string, double>> items)
      : items_(std::move(items)) {}
  // A copy builds its own index: the index views the strings of its own items.
  ParamValues(const ParamValues& o) : items_(o.items_) {}
  ParamValues& operator=(const ParamValues& o) {
    if (this != &o) {
      items_ = o.items_;
      index_.reset();
    }
    return *this;
  }
  // Moving keeps every string where it is (the vector's buffer changes owner), so the index
  // stays valid.
  ParamValues(ParamValues&&) noexcept = default;
  ParamValues& operator=(ParamValues&&) noexcept = default;
  std::optional<double> find(std::string_view name) const {
    const auto& index = this->index();
    const auto it = index.find(name);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::string_view name) const { return index().contains(name); }
  const std::vector<std::pair<std::string, double>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string_view, double, NameHash, std::equal_to<>>;
  // Built on first lookup: re-binding one variable per gate never needs it. Its keys view the
  // strings of items_, which never change after construction.
  const Index& index() const;

  std::vector<std::pair<std::string, double>> items_;
  mutable std::optional<Index> index_;
};

class Parameter {
 public:
  struct Variable {
    std::string name;
    std::uint64_t id = 0;
  };
  enum class Kind : std::uint8_t { Const, Variable, Expr };

  Parameter() : value_(0.0), kind_(Kind::Const) {}
  Parameter(const Parameter& o) : kind_(o.kind_) {
    if (kind_ == Kind::Const) {
      value_ = o.value_;
    } else {
      sym_ = o.sym_;
      retain();
    }
  }
  Parameter(Parameter&& o) noexcept : kind_(o.kind_) {
    if (kind_ == Kind::Const) {
      value_ = o.value_;
    } else {
      sym_ = o.sym_;
      o.kind_ = Kind::Const;
      o.value_ = 0.0;
    }
  }
  Parameter& operator=(Parameter o) noexcept {
    swap(o);
    return *this;
  }
  ~Parameter() { release(); }

  static Parameter constant(double v) { return Parameter(v); }
  static Parameter variable(std::string name, std::uint64_t id = 0);
  static Parameter expr(ParameterExpr e);

  Kind kind() const { return kind_; }
  bool is_const() const { return kind_ == Kind::Const; }
  bool is_variable() const { return kind_ == Kind::Variable; }
  double const_value() const { return value_; }
  const Variable& var() const;
  const ParameterExpr& expression() const;

  // The number this parameter stands for; an unbound variable is an internal failure.
  double value() const;
  std::optional<double> try_evaluate() const;
  Parameter bind(const ParamValues& values) const;
  // True when a variable of this parameter (directly or inside its expression) has a value.
  bool uses_any(const ParamValues& values) const;
  std::vector<std::string> variable_names() const;
  void append_variable_names(std::vector<std::string>& out) const;
  // The value and the derivative by the variable `name`, every variable taken from `values`
  // (forward differentiation); nullopt when one has no value there.
  std::optional<std::pair<double, double>> value_and_derivative(std::string_view name,
                                                                const ParamValues& values) const;

  friend bool operator==(const Parameter& a, const Parameter& b);

 private:
  struct Symbol;  // a Variable or a ParameterExpr with a reference count
  explicit Parameter(double v) : value_(v), kind_(Kind::Const) {}
  void retain() const;
  void release() noexcept;
  void swap(Parameter& o) noexcept;

  // Symbolic payloads are immutable once built, so sharing them is the same as deep copying;
  // a constant costs no allocation, and a parameter fits in 16 bytes.
  union {
    double value_;
    const Symbol* sym_;
  };
  Kind kind_;
};

class ParameterExpr {
 public:
  enum class Op : std::uint8_t { Add, Sub, Mul, Div, Neg, Sin, Cos, Exp };

  ParameterExpr(Op op, Parameter a) : op_(op), a_(std::move(a)) {}
  ParameterExpr(Op op, Parameter a, Parameter b) : op_(op), a_(std::move(a)), b_(std::move(b)) {}

  Op op() const { return op_; }
  bool binary() const { return op_ <= Op::Div; }
  const Parameter& left() const { return a_; }
  const Parameter& right() const { return b_; }

  double evaluate() const;
  std::optional<double> try_evaluate() const;
  ParameterExpr bind(const ParamValues& values) const;
  bool uses_any(const ParamValues& values) const;
  std::vector<std::string> variable_names() const;
  void append_variable_names(std::vector<std::string>& out) const;

  friend bool operator==(const ParameterExpr& a, const ParameterExpr& b);

 private:
  double apply(double x, double y) const;
  Op op_;
  Parameter a_, b_;  // b_ unused by one-operand operators
};

// The internal failure for a numeric use of a free variable.
[[noreturn]] void fail_unbound(const std::string& name);

}  // namespace ov_ir
