#pragma once
// One running instance per user data folder: a second launch hands its arguments to the first and exits.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace marglets::shell {

using SecondInstanceCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using FolderProvider = std::function<Result<std::filesystem::path>(const AppHandle&)>;

// The lock file and the socket live in the folder `folder` gives. Under automation in a test build (tests
// driving the program) the check is skipped so that sessions never hand over to each other.
std::unique_ptr<Plugin> single_instance_plugin(FolderProvider folder, SecondInstanceCallback callback);

namespace single_instance {
// Whether a launch with these arguments goes without the claim: only a test build under automation. A
// program built to be run claims its folder whatever its arguments say.
bool skips_claim(const std::vector<std::string>& args, bool test_build);

// Outcome of claiming the folder: first instance (keeps `listener` open) or handed over.
enum class Claim { First, HandedOver, Failed };
struct Instance;
struct InstanceDeleter {
  void operator()(Instance* instance) const;
};
using InstancePtr = std::unique_ptr<Instance, InstanceDeleter>;
// Claims `folder` for this process; on a second launch sends `args` and `cwd` to the first instance.
Claim claim(const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& cwd,
            InstancePtr& out, std::function<void(std::vector<std::string>, std::string)> on_message);
void release(InstancePtr& instance);
}  // namespace single_instance

}  // namespace marglets::shell
