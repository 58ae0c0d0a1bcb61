#pragma once
// A small voice package of our own for the package tests: the eleven paths every package must
// hold and a few more, its manifest, its archive (made with bsdtar) and the published facts that
// name it (counts, sizes and the digests of the files published on their own), plus hand-made
// tar archives for entries bsdtar would not write.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/atomic.h"
#include "test_support.h"
#include "voice/voice_package_data.h"
#include "voice/voice_package_verify.h"

namespace vt {

inline const std::vector<std::string> kPackagePaths = {"model.onnx",
                                                       "voices.bin",
                                                       "tokens.txt",
                                                       "LICENSE",
                                                       "README.md",
                                                       "lexicon-us-en.txt",
                                                       "lexicon-gb-en.txt",
                                                       "lexicon-zh.txt",
                                                       "espeak-ng-data/phondata",
                                                       "espeak-ng-data/phonindex",
                                                       "espeak-ng-data/phontab",
                                                       "espeak-ng-data/lang/roa/it",
                                                       "espeak-ng-data/voices/!v/Alex",
                                                       "dict/jieba.dict.utf8",
                                                       "dict/pos_dict/prob_emit.utf8"};

inline std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

struct VoicePackageFixture {
  std::string dir = scratch_dir();
  std::string source = dir + "/src/kokoro-multi-lang-v1_0";
  std::string serve = dir + "/serve";  // the archive under its published name
  std::vector<std::pair<std::string, std::string>> files;
  std::string manifest;
  std::string archive;  // bytes

  explicit VoicePackageFixture(unsigned seed = 7) {
    unsigned x = seed;
    for (const std::string& p : kPackagePaths) {
      std::string bytes(1000 + (x % 3000), '\0');
      for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
      std::filesystem::create_directories(std::filesystem::path(source + "/" + p).parent_path());
      write_text(source + "/" + p, bytes);
      files.emplace_back(p, bytes);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return vantrel::text::ascii_lower(a.first) < vantrel::text::ascii_lower(b.first);
    });
    std::filesystem::create_directories(serve);
    const std::string cmd =
        "bsdtar -cjf " + serve + "/kokoro-multi-lang-v1_0.tar.bz2 -C " + dir + "/src kokoro-multi-lang-v1_0";
    if (std::system(cmd.c_str()) == 0) archive = read_text(serve + "/kokoro-multi-lang-v1_0.tar.bz2");
  }

  std::uint64_t expanded() const {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.second.size();
    return n;
  }

  std::string manifest_text(const std::string& url) const {
    json m;
    m["schemaVersion"] = 1;
    m["packageId"] = "kokoro.multi.v1_0";
    m["sourceUrl"] = url;
    m["archiveBytes"] = archive.size();
    m["archiveSha256"] = vantrel::sha256_hex(archive);
    m["expandedBytes"] = expanded();
    m["fileCount"] = files.size();
    m["files"] = json::array();
    for (const auto& [p, bytes] : files)
      m["files"].push_back({{"relativePath", p}, {"bytes", bytes.size()}, {"sha256", vantrel::sha256_hex(bytes)}});
    return m.dump(1);
  }

  // The files published on their own, as for the real package.
  static const std::vector<std::string>& pinned_paths() {
    static const std::vector<std::string> p = {"model.onnx",          "voices.bin",        "tokens.txt",
                                               "lexicon-us-en.txt",   "lexicon-gb-en.txt", "espeak-ng-data/phonindex",
                                               "dict/jieba.dict.utf8"};
    return p;
  }

  // The facts in the shape of the published data's "voicePackage" object, for this fixture
  // served at `url` (the archive's whole address).
  json facts(const std::string& url) const {
    json counts = json::object();
    for (const char* folder : {"espeak-ng-data", "dict"}) {
      std::uint64_t n = 0;
      for (const auto& f : files) n += f.first.rfind(std::string(folder) + "/", 0) == 0 ? 1 : 0;
      counts[folder] = n;
    }
    json pinned = json::array();
    for (const std::string& p : pinned_paths())
      for (const auto& [path, bytes] : files)
        if (path == p)
          pinned.push_back({{"relativePath", p}, {"bytes", bytes.size()}, {"sha256", vantrel::sha256_hex(bytes)}});
    return json{{"archive", "kokoro-multi-lang-v1_0.tar.bz2"},
                {"address", url},
                {"bytes", archive.size()},
                {"sha256", vantrel::sha256_hex(archive)},
                {"expandedBytes", expanded()},
                {"fileCount", files.size()},
                {"folderFileCounts", counts},
                {"filesPublishedAlone", pinned}};
  }

  vantrel::VoicePackageData data(const std::string& url) const {
    return vantrel::voice_package_data_from_json(facts(url)).value();
  }

  // The same as the test switch's data file.
  std::string data_file(const std::string& url) const {
    const std::string path = scratch_dir() + "/voice-data.json";
    write_text(path, json{{"voicePackage", facts(url)}}.dump());
    return path;
  }

  // The package as an install leaves it in `voices`, for the data in force: the files, the
  // notice, the manifest derived from them and the receipt that records its digest.
  void install(const std::string& voices, const std::string& folder = "kokoro-multi-lang-v1_0-v1") const {
    const std::string to = voices + "/" + folder;
    for (const auto& [p, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(to + "/" + p).parent_path());
      write_text(to + "/" + p, bytes);
    }
    const std::string manifest = manifest_text(vantrel::voice_package_data().source_url);
    write_text(to + "/THIRD-PARTY-NOTICES.txt", vantrel::voice_package_data().notice_text);
    write_text(to + "/FILE-MANIFEST.json", manifest);
    write_text(to + "/INSTALL-RECEIPT.json",
               vantrel::install_receipt_text(1700000000000, vantrel::sha256_hex(manifest)));
  }
};

// A tar archive written by hand: entries as given, whatever their names or types.
struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link
  std::string data, link;
};

inline std::string tar_of(const std::vector<TarEntry>& entries) {
  std::string out;
  const auto octal = [](char* at, std::size_t width, std::uint64_t v) {
    std::string s(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0 && v;) {
      s[i] = static_cast<char>('0' + (v & 7));
      v >>= 3;
    }
    std::memcpy(at, s.data(), width - 1);
  };
  for (const TarEntry& e : entries) {
    char h[512] = {};
    std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    octal(h + 100, 8, e.type == '5' ? 0755 : 0644);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, e.type == '0' ? e.data.size() : 0);
    octal(h + 136, 12, 1700000000);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    octal(h + 148, 7, sum);
    out.append(h, 512);
    if (e.type == '0') {
      out += e.data;
      out.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace vt
