// The page's cookie messages and the stored cookie file: whatever the page reports is kept only in a form the
// next start reads back the same.
#include "shell/page_cookies.h"

#include <fstream>

#include "harness.h"

using namespace marglets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t kNow = 1'800'000'000;
  const fuzz::ScratchDir dir;
  const auto file = dir.path() / "cookies.json";
  const auto fields = fuzz::parts(fuzz::as_text(data, size), '\n', 8);
  { std::ofstream(file, std::ios::binary) << fields[0]; }
  shell::PageCookies jar;
  jar.load(file, kNow);
  for (std::size_t i = 1; i < fields.size(); ++i) (void)jar.apply(fields[i], kNow);
  (void)jar.init_script();
  shell::PageCookies next;
  next.load(file, kNow);
  FUZZ_CHECK(next.stored().size() == jar.stored().size());
  for (const auto& [name, cookie] : jar.stored()) {
    const auto it = next.stored().find(name);
    FUZZ_CHECK(it != next.stored().end() && it->second.value == cookie.value && it->second.expires == cookie.expires);
  }
  return 0;
}
