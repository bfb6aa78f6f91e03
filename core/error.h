#pragma once
// Operations report failure by returning the text of what went wrong; an empty
// optional means success. Nothing is thrown across a thread start or the
// window procedure.
#include <optional>
#include <string>

namespace korvanta {

using error = std::optional<std::string>;

}  // namespace korvanta
