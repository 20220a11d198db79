// Its own program: libcurl's allocator can only be replaced before anything else in the process uses libcurl.
#include "platform/curl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace marglets::platform::curl {
namespace {

std::atomic<long> live_blocks{0};

void* counted_malloc(size_t size) {
  void* p = std::malloc(size);
  if (p != nullptr) ++live_blocks;
  return p;
}
void counted_free(void* p) {
  if (p != nullptr) --live_blocks;
  std::free(p);
}
void* counted_realloc(void* p, size_t size) {
  void* q = std::realloc(p, size);
  if (p == nullptr && q != nullptr) ++live_blocks;
  if (p != nullptr && q == nullptr && size == 0) --live_blocks;
  return q;
}
char* counted_strdup(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(counted_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}
void* counted_calloc(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (p != nullptr) ++live_blocks;
  return p;
}

TEST(CurlUrlPart, APartLibcurlRefusesToHandOverLeavesNothingBehind) {
  ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_DEFAULT, counted_malloc, counted_free, counted_realloc, counted_strdup,
                                 counted_calloc),
            CURLE_OK);
  const Url url = new_url();
  ASSERT_TRUE(url);
  // A host that is no valid UTF-8 parses, but has no punycode form: libcurl fails after copying it.
  ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, "https://h\xff\xfe.example/model.bin", 0), CURLUE_OK);
  ASSERT_EQ(url_part(url.get(), CURLUPART_HOST), "h\xff\xfe.example");
  const long before = live_blocks.load();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(url_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE), std::nullopt);
  EXPECT_EQ(live_blocks.load(), before);
  EXPECT_EQ(url_part(url.get(), CURLUPART_PATH), "/model.bin");
}

}  // namespace
}  // namespace marglets::platform::curl
