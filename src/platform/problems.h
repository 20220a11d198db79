#pragma once
// Problems an OS service meets where it has no caller to tell (in a destructor, say). They go to standard
// error until the shell routes them into its log.
#include <functional>
#include <string_view>

namespace marglets::platform {

// Any thread.
void report_problem(std::string_view text);
// Replaces where reports go; an empty function restores standard error.
void set_problem_sink(std::function<void(std::string_view)> sink);

}  // namespace marglets::platform
