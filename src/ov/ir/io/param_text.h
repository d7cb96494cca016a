// Expression parameters as text, so that the JSON format keeps their structure: postfix tokens
// separated by one space, each a number ("nan", "inf" and "-inf" included), a variable in single
// quotes (a quote or backslash in its name escaped by a backslash) or an operator (+ - * / neg
// sin cos exp).
#pragma once

#include <string>
#include <string_view>

#include "ov/ir/circuit/parameter.h"

namespace ov_ir {

std::string parameter_text(const Parameter& p);
// The parameter the text stands for, its variables with id 0 as the JSON format reads them;
// ValueError saying what is wrong for text that is not one, or nests deeper than saved
// expressions may.
Parameter parse_parameter_text(std::string_view text);

}  // namespace ov_ir
