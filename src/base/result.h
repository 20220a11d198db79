#pragma once
// Errors are values: a failed operation carries the exact text the caller reports.
#include <expected>
#include <string>
#include <utility>

namespace marglets {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace marglets

// Evaluates a Result expression; returns its error from the enclosing function, else yields the value.
#define MARGLETS_TRY(expr)                                              \
  ({                                                                    \
    auto&& _marglets_try = (expr);                                      \
    if (!_marglets_try) return ::marglets::fail(std::move(_marglets_try).error()); \
    std::move(_marglets_try).value();                                   \
  })
