#pragma once
// Errors are values: a failed operation carries the exact text the caller reports.
#include <expected>
#include <string>
#include <utility>

namespace marglets {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace marglets

// Evaluates a Result expression; returns its error from the enclosing function, else yields the value.
// Each expansion gets its own temporary, so the macro nests.
#define MARGLETS_TRY(expr) MARGLETS_TRY_IMPL(expr, MARGLETS_TRY_NAME(_marglets_try_, __COUNTER__))
#define MARGLETS_TRY_NAME(a, b) MARGLETS_TRY_NAME2(a, b)
#define MARGLETS_TRY_NAME2(a, b) a##b
#define MARGLETS_TRY_IMPL(expr, tmp)                           \
  ({                                                           \
    auto&& tmp = (expr);                                       \
    if (!tmp) return ::marglets::fail(std::move(tmp).error()); \
    std::move(tmp).value();                                    \
  })
