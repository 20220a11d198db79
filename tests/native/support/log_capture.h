#pragma once
// Every log line written while it lives (the log's second output; standard output still gets them).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.h"

namespace marglets::testing {

class LogCapture {
 public:
  LogCapture() {
    shell::log::set_file_output([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { shell::log::set_file_output({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // All lines, one after the other.
  std::string text() {
    std::string all;
    for (const auto& line : lines()) all += line;
    return all;
  }
  bool contains(std::string_view text) { return this->text().find(text) != std::string::npos; }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace marglets::testing
