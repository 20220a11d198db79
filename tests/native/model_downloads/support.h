#pragma once
// A headless application with the model commands and the states they use.
#include <memory>

#include "core/chosen_paths.h"
#include "core/paths.h"
#include "model_downloads/model_downloads.h"
#include "support/module_app.h"

namespace marglets::testing {

inline std::unique_ptr<shell::HeadlessApp> make_models_app() {
  return make_module_app({model_downloads::append_model_downloads_commands}, [](shell::Builder& builder) {
    builder.manage(std::make_shared<model_downloads::DownloadRegistry>()).manage(std::make_shared<core::ChosenPaths>());
  });
}

}  // namespace marglets::testing
