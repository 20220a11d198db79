#pragma once
// What the updater suites make for themselves: a signing key of their own (libsodium), minisign
// signature files, tar.gz archives of chosen entries, a snapshot of a folder tree, and the real
// minisign program.
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace marglets::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// An Ed25519 key pair in minisign's terms, made afresh for each use.
struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};

  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  std::string raw(const unsigned char* p, std::size_t n) const { return {reinterpret_cast<const char*>(p), n}; }

  // Base64 of the public-key file: the build setting the updater reads.
  std::string public_key_setting() const {
    const std::string file =
        "untrusted comment: minisign public key\n" + base64("Ed" + raw(id.data(), 8) + raw(pk.data(), 32)) + "\n";
    return base64(file);
  }

  std::string ed25519(std::string_view message) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return raw(sig, 64);
  }

  struct SignatureParts {
    std::string algorithm;  // "ED" prehashed, "Ed" legacy, or anything for a broken one
    std::string signature;  // 64 bytes
    std::string trusted_comment;
    std::string global_signature;  // 64 bytes
  };

  SignatureParts parts(std::string_view data, bool prehashed,
                       std::string trusted = "timestamp:1\tfile:u.tar.gz") const {
    std::string message(data);
    if (prehashed) {
      unsigned char hash[64];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message = raw(hash, 64);
    }
    SignatureParts p{prehashed ? "ED" : "Ed", ed25519(message), std::move(trusted), ""};
    p.global_signature = ed25519(p.signature + p.trusted_comment);
    return p;
  }

  // Base64 of a signature file made of these parts (the manifest's `signature`).
  std::string file_of(const SignatureParts& p) const {
    const std::string file = "untrusted comment: signature from a test key\n" +
                             base64(p.algorithm + raw(id.data(), 8) + p.signature) +
                             "\ntrusted comment: " + p.trusted_comment + "\n" + base64(p.global_signature) + "\n";
    return base64(file);
  }

  std::string sign(std::string_view data, bool prehashed = true) const { return file_of(parts(data, prehashed)); }
};

struct TarEntry {
  std::string name;
  char type = '0';
  std::string data;
  std::string link;
  unsigned mode = 0644;
};

// A ustar archive of the entries, ended by two zero blocks.
inline std::string tar_of(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    std::array<char, 512> h{};
    std::memcpy(h.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    std::snprintf(h.data() + 100, 8, "%07o", e.mode);
    std::snprintf(h.data() + 108, 8, "%07o", 0);
    std::snprintf(h.data() + 116, 8, "%07o", 0);
    std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(e.data.size()));
    std::snprintf(h.data() + 136, 12, "%011o", 0);
    h[156] = e.type;
    std::memcpy(h.data() + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    out.append(h.data(), h.size());
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

inline std::string gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline constexpr const char* kMarker = ".marglets-install";

// A release archive: the program, the marker, and whatever else is asked for.
inline std::string release_archive(const std::string& program, std::vector<TarEntry> extra = {}) {
  std::vector<TarEntry> entries{{"marglets", '0', program, "", 0755}, {kMarker, '0', "Marglets 1.28.0\n", "", 0644}};
  for (auto& e : extra) entries.push_back(std::move(e));
  return gzip(tar_of(entries));
}

// Every entry under `root`: its type, mode and content (or link target), to compare trees byte for byte.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string key = std::filesystem::relative(it->path(), root).string();
    if (S_ISLNK(st.st_mode)) {
      out[key] = "link " + std::filesystem::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[key] = fmt::format("dir {:o}", st.st_mode & 07777);
    } else {
      out[key] = fmt::format("file {:o} ", st.st_mode & 07777) + read_all(it->path());
    }
  }
  return out;
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a command line; its exit status (-1 when it could not run).
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

inline std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace marglets::testing
