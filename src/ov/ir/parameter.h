// Gate parameters: a constant, a named variable or an expression tree over parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ov_ir {

class ParameterExpr;

// Values for binding: variable name -> number, looked up by name.
class ParamValues {
 public:
  ParamValues() = default;
  explicit ParamValues(std::vector<std::pair<std::string, double>> items);
  std::optional<double> find(std::string_view name) const;
  const std::vector<std::pair<std::string, double>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<std::pair<std::string, double>> items_;  // later entries win on repeated names
};

class Parameter {
 public:
  struct Variable {
    std::string name;
    std::uint64_t id = 0;
  };
  enum class Kind : std::uint8_t { Const, Variable, Expr };

  Parameter() : v_(0.0) {}
  static Parameter constant(double v) { return Parameter(v); }
  static Parameter variable(std::string name, std::uint64_t id = 0);
  static Parameter expr(ParameterExpr e);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_const() const { return kind() == Kind::Const; }
  bool is_variable() const { return kind() == Kind::Variable; }
  double const_value() const { return std::get<0>(v_); }
  const Variable& var() const { return *std::get<1>(v_); }
  const ParameterExpr& expression() const { return *std::get<2>(v_); }

  // The number this parameter stands for; an unbound variable is an internal failure.
  double value() const;
  std::optional<double> try_evaluate() const;
  Parameter bind(const ParamValues& values) const;
  std::vector<std::string> variable_names() const;
  void append_variable_names(std::vector<std::string>& out) const;

  friend bool operator==(const Parameter& a, const Parameter& b);

 private:
  explicit Parameter(double v) : v_(v) {}
  // Symbolic payloads are immutable once built, so sharing them is the same as deep copying.
  std::variant<double, std::shared_ptr<const Variable>, std::shared_ptr<const ParameterExpr>> v_;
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
