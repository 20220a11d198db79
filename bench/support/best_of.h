#pragma once
// Timing for the native benchmarks: the best wall time of a few rounds.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace marglets::bench {

// Best wall time in seconds over `rounds`; `run` answers whether the round did its whole work (else the
// result is nullopt). `prepare` runs untimed before each round.
inline std::optional<double> best_of(int rounds, const std::function<void()>& prepare,
                                     const std::function<bool()>& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return std::nullopt;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace marglets::bench
