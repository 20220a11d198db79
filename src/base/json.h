#pragma once
// Key order is part of several payloads, so every JSON value keeps insertion order.
#include <nlohmann/json.hpp>

namespace marglets {
using Json = nlohmann::ordered_json;
}
