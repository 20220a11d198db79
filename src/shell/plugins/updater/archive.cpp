/*
 * Unpacks a gzip-compressed tar stream into an open folder in one forward pass. GzipReader
 * inflates exactly as many bytes as it is asked for, and Extractor::run reads 512-byte headers
 * from it, collects the overrides that extended headers give for the next entry, and passes the
 * finished Header to write_entry. The stream cannot go back, so each entry's data and padding must
 * be consumed before the next header is read. Links are checked when they are made and once more
 * at the end, because a later link can change where an earlier one leads.
 */
#include "shell/plugins/updater/archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace marglets::shell::updater {
namespace {

using platform::UniqueFd;

// Tar headers are one block long, and entry data is padded to a multiple of it.
constexpr std::size_t kBlock = 512;
// Buffers of this size also take the padding after a file, so it must stay at least kBlock.
constexpr std::size_t kChunk = 256 * 1024;
// Long names and extended headers are small; anything bigger is not a release archive.
constexpr std::uint64_t kMaxMetaBytes = 1 << 20;

// An entry name as it may appear in an error text: printable, quoted, never the raw bytes.
std::string shown(std::string_view name) {
  // Quotes and backslashes are escaped along with control bytes, so the closing quote is
  // unmistakable: a newline in a name shows as \x0a. The name is cut to 200 bytes first, which
  // bounds the length of the error text.
  std::string out = "\"";
  for (char c : text::utf8_lossy(name.substr(0, 200))) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      out += fmt::format("\\x{:02x}", u);
    else if (c == '"' || c == '\\')
      (out += '\\') += c;
    else
      out += c;
  }
  return out + "\"";
}

// The decompressed bytes of a gzip file, read in order.
class GzipReader {
 public:
  // The descriptor is borrowed: it must stay open while this reader is used, and the destructor
  // does not close it.
  explicit GzipReader(int fd) : fd_(fd) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;  // gzip wrapper only
  }
  ~GzipReader() {
    if (ok_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would then end it.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills `out` whole; fails when the archive ends first.
  Result<void> read_exact(std::uint8_t* out, std::size_t n) {
    // The count must fit zlib's uInt; the callers here ask for 1 MiB at most. With n == 0 the loop
    // does not run and nothing is read.
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(n);
    while (stream_.avail_out > 0) {
      if (ended_) return fail("the archive is truncated");
      MARGLETS_TRY(step());
    }
    return {};
  }

  // Reads to the end of the compressed stream, which checks its length and checksum.
  Result<void> finish() {
    // Inflating can fill the last requested block before zlib has seen the gzip trailer, so the
    // rest is inflated into scratch_ and dropped until Z_STREAM_END. Without this, damage near the
    // end could go unnoticed.
    while (!ended_) {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      MARGLETS_TRY(step());
    }
    return {};
  }

 private:
  // Refills the input when it is used up, then inflates into the current output.
  Result<void> step() {
    if (!ok_) return fail("the archive cannot be read: zlib did not start");
    // Empty input alone is no reason to read: zlib may still hold output that did not fit last
    // time. Reading then could meet the end of the file and report truncation for a whole archive.
    if (stream_.avail_in == 0 && need_input_) {
      ssize_t got;
      do {
        got = ::read(fd_, input_.data(), input_.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return fail(platform::os_error_text(errno));
      if (got == 0) return fail("the archive is truncated");
      stream_.next_in = input_.data();
      stream_.avail_in = static_cast<uInt>(got);
    }
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible. Both callers offer output space, so it
    // asks for more input and is not treated as damage.
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      // Output left over from a full buffer comes before any new input is needed.
      need_input_ = rc == Z_BUF_ERROR || stream_.avail_out != 0;
    } else {
      return fail(fmt::format("the archive is damaged: {}", stream_.msg != nullptr ? stream_.msg : "bad data"));
    }
    return {};
  }

  int fd_;
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
  bool need_input_ = true;
  std::array<std::uint8_t, kChunk> input_{};
  std::array<std::uint8_t, kChunk> scratch_{};
};

// One entry as write_entry sees it, after values from preceding extended headers have replaced
// those in its own block.
struct Header {
  std::string name;
  std::string link;
  char type = '0';
  std::uint32_t mode = 0644;
  std::uint64_t size = 0;
};

// A field that fills its whole width has no closing NUL, so the length bounds the scan. The result
// points into the block and must be copied before the next header overwrites it.
std::string_view field(const std::uint8_t* block, std::size_t offset, std::size_t length) {
  const char* p = reinterpret_cast<const char*>(block) + offset;
  return {p, strnlen(p, length)};
}

// Octal digits with optional blanks and NULs around them, or the base-256 form for large sizes.
std::optional<std::uint64_t> number(const std::uint8_t* block, std::size_t offset, std::size_t length) {
  const std::uint8_t* p = block + offset;
  // A set high bit marks base-256, most significant byte first: 0x80, zeros, then 0x01 0x00 gives
  // 256. The test before each shift refuses a value whose top byte would be pushed out.
  if (p[0] & 0x80) {
    std::uint64_t value = p[0] & 0x3f;
    for (std::size_t i = 1; i < length; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | p[i];
    }
    return value;
  }
  // Trimming turns "0000644" plus a NUL into plain digits, giving 0644, or 420. A field of only
  // blanks and NULs counts as 0, while a blank between digits is refused.
  std::string_view text(reinterpret_cast<const char*>(p), length);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7' || (value >> 60)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The sum is taken with the checksum field itself counted as eight spaces, as the writer did
// before filling it in. An all-zero block therefore sums to 8 * 32 = 256 against a stored 0 and
// fails, which is why run looks for the end block first.
bool checksum_matches(const std::uint8_t* block) {
  const auto stored = number(block, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum == *stored;
}

// "<length> <key>=<value>\n" records of an extended header.
Result<void> apply_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link,
                       std::optional<std::uint64_t>& size) {
  // The length counts the whole record, including its own digits, the space and the newline. For
  // "12 path=a/b" and a newline, space is 2 and the record is the 8 bytes "path=a/b". Keys other
  // than the three below are skipped, and outputs whose key is absent keep their value.
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) return fail("the archive is damaged: bad extended header");
    std::size_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return fail("the archive is damaged: bad extended header");
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // This keeps the subtraction below from wrapping and the record within the data.
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
      return fail("the archive is damaged: bad extended header");
    }
    const std::string_view record = data.substr(space + 1, length - space - 2);
    // Only the first '=' separates, so a value may contain more of them.
    const auto eq = record.find('=');
    if (eq == std::string_view::npos) return fail("the archive is damaged: bad extended header");
    const auto key = record.substr(0, eq);
    const auto value = record.substr(eq + 1);
    if (key == "path")
      path = std::string(value);
    else if (key == "linkpath")
      link = std::string(value);
    else if (key == "size") {
      std::uint64_t n = 0;
      if (value.empty()) return fail("the archive is damaged: bad extended header");
      for (char c : value) {
        // The bound is tested before multiplying, so n * 10 plus a digit of up to 9 cannot
        // overflow.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return fail("the archive is damaged: bad extended header");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      size = n;
    }
    data.remove_prefix(length);
  }
  return {};
}

// The parts of a name inside the folder; "." and empty parts are dropped.
Result<std::vector<std::string>> inward_parts(const std::string& name) {
  // "./a//b/" becomes {"a", "b"} and "./" becomes an empty list, which the caller must handle. Any
  // ".." is refused, even in "a/../b", which would end up inside.
  if (name.starts_with('/')) return fail(fmt::format("the archive entry {} has an absolute name", shown(name)));
  std::vector<std::string> parts;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (part == "..") return fail(fmt::format("the archive entry {} leaves the folder", shown(name)));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// True when a link at depth `depth` below the folder, pointing at `target`, stays inside it.
bool link_stays_inside(std::size_t depth, std::string_view target) {
  // This judges the text alone and ignores links on the way, which link_resolves_inside covers.
  // For a link at "a/b/l" the depth is 2: "../../c" goes 1, 0, 1 and passes, while "../../../c"
  // reaches -1 and fails. The level is tested at each "..", so leaving and coming back is refused
  // too.
  if (target.empty() || target.starts_with('/')) return false;
  auto level = static_cast<long>(depth);
  while (!target.empty()) {
    const auto slash = target.find('/');
    const auto part = target.substr(0, slash);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// Whether a link at `link_parts` (its place inside the folder open as `root`) pointing at `target` leads to
// a place inside the folder, following the links already made there as the system would. What does not
// exist (yet) is followed by its text; the check runs again once every entry is made.
bool link_resolves_inside(int root, const std::vector<std::string>& link_parts, std::string_view target) {
  constexpr int kMaxLinks = 40;  // the system's own limit on links in one lookup
  // `at` is the place reached so far, starting in the folder that holds the link. link_parts must
  // not be empty; write_entry returns before this call when it is.
  std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
  std::vector<std::string> pending;  // the parts still to walk, the next one last
  const auto push_target = [&pending](std::string_view text) {
    std::vector<std::string> parts;
    while (true) {
      const auto slash = text.find('/');
      parts.emplace_back(text.substr(0, slash));
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
    // Parts go in reversed so that pop_back yields them in reading order, ahead of what remains of
    // an outer target.
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  if (target.empty() || target.starts_with('/')) return false;
  push_target(target);
  int links = 0;
  // Take "y -> s/.." made before "s -> .". At first s is missing, so ".." just removes it and the
  // link passes. Once s exists, it resolves to the folder itself, and ".." then finds `at` empty
  // and fails.
  bool missing = false;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    // After the first part that cannot be looked up, the remaining parts are judged by text alone,
    // even if ".." climbs back above it.
    if (missing) continue;
    std::string path;
    for (const auto& p : at) (path += p) += '/';
    // A trailing slash would make the lookup follow a link in the last place, despite
    // AT_SYMLINK_NOFOLLOW.
    path.pop_back();
    struct stat st {};
    if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // A cycle such as "a -> a" would otherwise never empty `pending`.
    if (++links > kMaxLinks) return false;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlinkat(root, path.c_str(), buffer.data(), buffer.size());
    // readlinkat cuts a long target without an error, so a full buffer may hold only part of it
    // and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) == buffer.size()) return false;
    const std::string_view next(buffer.data(), static_cast<std::size_t>(n));
    if (next.starts_with('/')) return false;
    // A target is relative to the folder holding the link, so the link's own name comes off before
    // its parts are walked. This also keeps `at` free of links, as the lookups from root need.
    at.pop_back();
    push_target(next);
  }
  return true;
}

// Holds the state of one extraction and is meant for a single run. Both descriptors are borrowed;
// open_parent works on a duplicate of the root, so closing its result leaves root_ open.
class Extractor {
 public:
  Extractor(int archive_fd, int dir_fd) : gzip_(archive_fd), root_(dir_fd) {}

  Result<void> run() {
    std::array<std::uint8_t, kBlock> block{};
    // These outlive one turn of the loop: a metadata entry fills them, and the next real entry
    // uses them up.
    std::optional<std::string> next_name, next_link;
    std::optional<std::uint64_t> next_size;
    while (true) {
      MARGLETS_TRY(gzip_.read_exact(block.data(), kBlock));
      if (std::ranges::all_of(block, [](std::uint8_t b) { return b == 0; })) {
        // A later link can turn an earlier one outward ("y -> s/.." before "s -> .").
        for (const auto& [parts, name, target] : links_) {
          if (!link_resolves_inside(root_, parts, target)) {
            return fail(fmt::format("the archive entry {} links outside the folder", shown(name)));
          }
        }
        return gzip_.finish();  // end of archive; the rest must still be whole
      }
      if (!checksum_matches(block.data())) return fail("the archive is damaged: bad header checksum");
      Header h;
      h.type = static_cast<char>(block[156]);
      const auto mode = number(block.data(), 100, 8);
      const auto size = number(block.data(), 124, 12);
      if (!mode || !size) return fail("the archive is damaged: bad header");
      h.mode = static_cast<std::uint32_t>(*mode);
      // The metadata cases below read *size instead, since a pending size belongs to the entry
      // that follows them, not to their own data.
      h.size = next_size.value_or(*size);
      h.name = std::string(field(block.data(), 0, 100));
      const auto magic = field(block.data(), 257, 6);
      // The field is six bytes wide, so "ustar" must be followed by a NUL. GNU archives have a
      // space there and do not use the prefix bytes as a name, so they must not match.
      if (magic == "ustar") {  // POSIX: a prefix may carry the leading part of a long name
        const auto prefix = field(block.data(), 345, 155);
        if (!prefix.empty()) h.name = std::string(prefix) + "/" + h.name;
      }
      h.link = std::string(field(block.data(), 157, 100));

      switch (h.type) {
        case 'x': {
          const std::string data = MARGLETS_TRY(read_meta(*size));
          MARGLETS_TRY(apply_pax(data, next_name, next_link, next_size));
          continue;
        }
        case 'g':
          // Global headers are read only to move the stream past them; their values are not
          // applied.
          MARGLETS_TRY(read_meta(*size));
          continue;
        case 'L':
          // The GNU long name or link target is stored as the entry's data with a closing NUL,
          // which field_of cuts off.
          next_name = std::string(field_of(MARGLETS_TRY(read_meta(*size))));
          continue;
        case 'K':
          next_link = std::string(field_of(MARGLETS_TRY(read_meta(*size))));
          continue;
        default:
          break;
      }
      // Exchanging with nullopt clears the override, so it cannot leak into a later entry.
      if (next_name) h.name = *std::exchange(next_name, std::nullopt);
      if (next_link) h.link = *std::exchange(next_link, std::nullopt);
      next_size.reset();
      MARGLETS_TRY(write_entry(h));
    }
  }

 private:
  static std::string_view field_of(const std::string& data) {
    return {data.c_str(), strnlen(data.c_str(), data.size())};
  }

  Result<std::string> read_meta(std::uint64_t size) {
    // The limit is checked before the allocation, so a header cannot demand an arbitrary amount of
    // memory.
    if (size > kMaxMetaBytes) return fail("the archive is damaged: oversized header");
    // The padding is read along with the data and then cut off: 700 bytes of metadata take 1024
    // from the stream.
    std::string data(padded(size), '\0');
    MARGLETS_TRY(gzip_.read_exact(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
    data.resize(size);
    return data;
  }

  // Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, and 513 gives 1024.
  static std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

  // Data of an entry that is not written anywhere.
  Result<void> skip(std::uint64_t size) {
    std::uint64_t left = padded(size);
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
      MARGLETS_TRY(gzip_.read_exact(buffer_.data(), n));
      left -= n;
    }
    return {};
  }

  // Opens (making it when missing) each folder on the way, never through a link.
  Result<UniqueFd> open_parent(const std::vector<std::string>& parts, const std::string& name) {
    UniqueFd dir(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!dir) return fail(platform::os_error_text(errno));
    // Stops before the last part, which is the entry itself. Each openat resolves a single part,
    // so O_NOFOLLOW covers every folder on the way; on a whole path it would guard only the last
    // one.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      int fd = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
          return fail(platform::os_error_text(errno));
        }
        // Opened again with the same flags, so whatever now has that name must still be a real
        // folder.
        fd = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
          return fail(fmt::format("the archive entry {} passes through a link or a file", shown(name)));
        }
        return fail(platform::os_error_text(errno));
      }
      dir.reset(fd);
    }
    return dir;
  }

  Result<void> write_entry(const Header& h) {
    // The name and type are checked before open_parent, so an entry refused for either leaves no
    // new folders behind.
    const auto parts = MARGLETS_TRY(inward_parts(h.name));
    switch (h.type) {
      case '0':
      case '\0':
      case '7':
      case '5':
      case '2':
        break;
      case '1':
        return fail(fmt::format("the archive entry {} is a hard link", shown(h.name)));
      case '3':
      case '4':
      case '6':
        return fail(fmt::format("the archive entry {} is a device or a pipe", shown(h.name)));
      default:
        return fail(fmt::format("the archive entry {} has an unsupported type", shown(h.name)));
    }
    if (parts.empty()) {
      if (h.type == '5') return skip(h.size);  // the folder itself ("./")
      return fail(fmt::format("the archive entry {} has no name", shown(h.name)));
    }
    UniqueFd parent = MARGLETS_TRY(open_parent(parts, h.name));
    const char* leaf = parts.back().c_str();

    if (h.type == '5') {
      if (::mkdirat(parent.get(), leaf, 0755) != 0) {
        // Kept because fstatat may overwrite errno. An archive may list a folder after its
        // contents or more than once, so an existing real folder is accepted, but a link to one is
        // not.
        const int error = errno;
        struct stat st {};
        const bool folder_exists =
            error == EEXIST && ::fstatat(parent.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        if (!folder_exists) {
          return fail(
              fmt::format("the archive entry {} cannot be made: {}", shown(h.name), platform::os_error_text(error)));
        }
      }
      return skip(h.size);
    }
    if (h.type == '2') {
      // The text check runs first, then the one that follows links already on disk. Both must pass
      // before anything is made.
      if (!link_stays_inside(parts.size() - 1, h.link) || !link_resolves_inside(root_, parts, h.link)) {
        return fail(fmt::format("the archive entry {} links outside the folder", shown(h.name)));
      }
      if (::symlinkat(h.link.c_str(), parent.get(), leaf) != 0) {
        return fail(
            fmt::format("the archive entry {} cannot be made: {}", shown(h.name), platform::os_error_text(errno)));
      }
      links_.push_back({parts, h.name, h.link});
      return skip(h.size);
    }
    // Only the executable bits matter: 0700 becomes 0755, 0600 becomes 0644, and setuid or setgid
    // bits are dropped.
    const mode_t mode = (h.mode & 0111) != 0 ? 0755 : 0644;
    // O_EXCL refuses any existing name, links included, so the data cannot land in a file made
    // earlier. As the folder starts empty, EEXIST means the archive repeats the name.
    UniqueFd out(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) {
      if (errno == EEXIST) return fail(fmt::format("the archive entry {} appears twice", shown(h.name)));
      return fail(
          fmt::format("the archive entry {} cannot be made: {}", shown(h.name), platform::os_error_text(errno)));
    }
    std::uint64_t left = h.size;
    // For a 700-byte file this is 1024 - 700 = 324 bytes, read after the data so that the stream
    // stands at the next header.
    std::uint64_t pad = padded(h.size) - h.size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
      MARGLETS_TRY(gzip_.read_exact(buffer_.data(), n));
      MARGLETS_TRY(write_all(out.get(), n));
      left -= n;
    }
    if (pad > 0) MARGLETS_TRY(gzip_.read_exact(buffer_.data(), static_cast<std::size_t>(pad)));
    if (::fchmod(out.get(), mode) != 0) return fail(platform::os_error_text(errno));  // past the umask
    return {};
  }

  // Writes the first n bytes of buffer_, so it has to run before the next read refills it. A write
  // may take fewer bytes than offered, so the loop goes on from where it stopped.
  Result<void> write_all(int fd, std::size_t n) {
    const std::uint8_t* p = buffer_.data();
    while (n > 0) {
      const ssize_t written = ::write(fd, p, n);
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(platform::os_error_text(errno));
      }
      p += written;
      n -= static_cast<std::size_t>(written);
    }
    return {};
  }

  // What run needs to repeat the link check at the end. Its structured binding and the push in
  // write_entry both rely on this field order.
  struct MadeLink {
    std::vector<std::string> parts;
    std::string name;
    std::string target;
  };

  GzipReader gzip_;
  int root_;
  std::vector<MadeLink> links_;
  // Shared by skip and write_entry; its contents last only until the next read.
  std::array<std::uint8_t, kChunk> buffer_{};
};

}  // namespace

Result<void> extract_tar_gz(const std::filesystem::path& archive, int dir_fd) {
  // Declared before the extractor, so the descriptor is still open for as long as the extractor
  // reads from it.
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(platform::os_error_text(errno));
  auto extractor = std::make_unique<Extractor>(fd.get(), dir_fd);  // large buffers: not on the stack
  return extractor->run();
}

}  // namespace marglets::shell::updater
