#include "platform/problems.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace marglets::platform {
namespace {

struct Sink {
  std::mutex mutex;
  std::function<void(std::string_view)> write;  // guarded by mutex
};

// Never destroyed, so threads reporting during exit find it intact.
Sink& sink() {
  static Sink* instance = new Sink;
  return *instance;
}

}  // namespace

void report_problem(std::string_view text) {
  std::function<void(std::string_view)> write;
  {
    std::lock_guard lock(sink().mutex);
    write = sink().write;
  }
  if (write) {
    write(text);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

void set_problem_sink(std::function<void(std::string_view)> write) {
  std::lock_guard lock(sink().mutex);
  sink().write = std::move(write);
}

}  // namespace marglets::platform
