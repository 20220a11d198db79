// The updater's versions: two texts parsed, compared both ways.
#include "harness.h"
#include "shell/plugins/updater/version.h"

using namespace marglets::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = marglets::fuzz::parts(marglets::fuzz::as_text(data, size), '\n', 2);
  const auto a = parse_version(fields[0]);
  const auto b = parse_version(fields[1]);
  if (a) FUZZ_CHECK(compare_versions(*a, *a) == 0);
  if (a && b) {
    const int ab = compare_versions(*a, *b);
    const int ba = compare_versions(*b, *a);
    // Swapping the operands must flip the sign, and equality must hold both ways. Only signs are
    // compared, so -5 one way and 1 the other pass, while 1 both ways fails.
    FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
  }
  return 0;
}
