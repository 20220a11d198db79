// The page's command request: its JSON text (arguments or a bytes payload) and the argument conversions
// every command runs on it.
#include "harness.h"
#include "shell/ipc.h"

namespace {

using namespace marglets;
using namespace marglets::shell;

template <class T>
void convert_each(const InvokeRequest& req, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    (void)args::optional<T>(req, key);
    (void)args::required<T>(req, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto req = parse_page_request(fuzz::as_text(data, size));
  if (!req) return 0;
  std::vector<std::string> keys = {"path", "bytes", "entryId"};
  if (const auto* payload = std::get_if<Json>(&req->payload)) {
    if (payload->is_object()) {
      for (const auto& item : payload->items()) keys.push_back(item.key());
    }
    // What handlers do with a whole value: copy it, print it, compare it.
    const Json copy = *payload;
    FUZZ_CHECK(copy == *payload);
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    for (const auto b : std::get<Bytes>(req->payload)) (void)b;
  }
  convert_each<std::string>(*req, keys);
  convert_each<bool>(*req, keys);
  convert_each<std::uint32_t>(*req, keys);
  convert_each<std::uint64_t>(*req, keys);
  convert_each<Bytes>(*req, keys);
  convert_each<Json>(*req, keys);
  return 0;
}
