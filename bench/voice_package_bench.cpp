// The voice package's proof: what reading aloud and the package catalogue pay to trust the
// folder.
//
//   voice_package_bench [folder] [rounds]
//
// Builds a package of the real shape (377 files, 400,786,089 bytes: a 325,630,829-byte model,
// a 27,678,720-byte voices file and 375 small ones) with its manifest, receipt and notice, then
// in rounds: the trusted proof with the verification cache emptied (every file hashed), against
// `sha256sum` of the same 377 files, both with the files in the page cache; and the trusted
// proof that hits the cache (the fingerprint alone), against a `stat` of the same files.
// Needs the test build (the package data hook).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench.h"
#include "common/json_text.h"
#include "platform/atomic.h"
#include "voice/voice_package_data.h"
#include "voice/voice_package_verify.h"

using namespace vantrel;

namespace {

constexpr std::uint64_t kTotal = 400786089, kModel = 325630829, kVoices = 27678720;
constexpr int kFiles = 377;

void write_file(const std::string& path, std::uint64_t size, unsigned seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string block(1 << 20, '\0');
  unsigned x = seed;
  for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    std::fwrite(block.data(), 1, n, f);
    block[0] = static_cast<char>(block[0] + 1);
    left -= n;
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = argc > 1 && std::string(argv[1]) != "-" ? argv[1] : nullptr;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string root = bench::scratch_folder(given, "vantrel-voice-package");
  const std::string folder = root + "/kokoro-multi-lang-v1_0-v1";

  // The eleven paths every package holds, the rest spread over espeak-ng-data and dict.
  std::vector<std::pair<std::string, std::uint64_t>> files = {{"model.onnx", kModel}, {"voices.bin", kVoices}};
  const char* small[] = {"tokens.txt",
                         "LICENSE",
                         "README.md",
                         "lexicon-us-en.txt",
                         "lexicon-zh.txt",
                         "espeak-ng-data/phondata",
                         "espeak-ng-data/phonindex",
                         "espeak-ng-data/phontab",
                         "dict/jieba.dict.utf8"};
  for (const char* p : small) files.push_back({p, 0});
  for (int i = static_cast<int>(files.size()); i < kFiles; ++i)
    files.push_back({(i % 3 ? "espeak-ng-data/lang/f" : "dict/d") + std::to_string(i), 0});
  const std::uint64_t rest = kTotal - kModel - kVoices;
  const std::uint64_t each = rest / (kFiles - 2);
  for (int i = 2; i < kFiles; ++i) files[i].second = i + 1 == kFiles ? rest - each * (kFiles - 3) : each;

  std::string list;
  std::vector<ModelFileSpec> rows;
  std::fprintf(stderr, "writing %d files, %llu bytes...\n", kFiles, static_cast<unsigned long long>(kTotal));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = folder + "/" + files[i].first;
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != files[i].second)
      write_file(path, files[i].second, static_cast<unsigned>(i + 1));
    rows.push_back({files[i].first, files[i].second, hash_file_sha256(path).value_or("")});
    list += " '" + path + "'";
  }
  // The facts of this synthetic package: its counts, and its two large files published alone.
  json facts{{"address", "https://127.0.0.1:9/kokoro-multi-lang-v1_0.tar.bz2"},
             {"bytes", 349418188},
             {"sha256", std::string(64, 'a')},
             {"expandedBytes", kTotal},
             {"fileCount", kFiles}};
  for (const char* folder_name : {"espeak-ng-data", "dict"}) {
    std::uint64_t n = 0;
    for (const ModelFileSpec& r : rows) n += r.relativePath.rfind(std::string(folder_name) + "/", 0) == 0 ? 1 : 0;
    facts["folderFileCounts"][folder_name] = n;
  }
  facts["filesPublishedAlone"] = json::array();
  for (int i = 0; i < 2; ++i)
    facts["filesPublishedAlone"].push_back(
        {{"relativePath", rows[i].relativePath}, {"bytes", rows[i].bytes}, {"sha256", rows[i].sha256}});
  set_voice_package_data_for_tests(voice_package_data_from_json(facts));
  const std::string manifest = voice_package_manifest_text(rows);
  std::FILE* f = std::fopen((folder + "/THIRD-PARTY-NOTICES.txt").c_str(), "wb");
  std::fwrite(voice_package_data().notice_text.data(), 1, voice_package_data().notice_text.size(), f);
  std::fclose(f);
  f = std::fopen((folder + "/FILE-MANIFEST.json").c_str(), "wb");
  std::fwrite(manifest.data(), 1, manifest.size(), f);
  std::fclose(f);
  f = std::fopen((folder + "/INSTALL-RECEIPT.json").c_str(), "wb");
  const std::string receipt = install_receipt_text(1, sha256_hex(manifest));
  std::fwrite(receipt.data(), 1, receipt.size(), f);
  std::fclose(f);

  const std::string sha256sum = "sha256sum" + list + " >/dev/null";
  const std::string stat_all = "stat" + list + " >/dev/null";
  bool failed = false;
  const auto proof = [&] {
    auto r = verify_installed_voice_package(folder, true);
    if (!r.ok() && !failed) std::printf("the proof failed: %s\n", r.error().c_str());
    if (!r.ok()) failed = true;
  };
  proof();  // warm: the files in the page cache
  const auto full = bench::interleave(
      rounds, {
                  {"full proof",
                   [&](int) {
                     clear_voice_package_verification();
                     return bench::time_ms(proof);
                   }},
                  {"sha256sum", [&](int) { return bench::time_ms([&] { (void)std::system(sha256sum.c_str()); }); }},
              });
  bench::print_table("trusted proof of 377 files, 400,786,089 bytes, warm cache (goal: ratio 1.2 or less)",
                     {{"cache emptied", full[0], full[1]}}, "ms", "sha256sum", "proof");
  proof();
  const auto hit = bench::interleave(
      rounds, {
                  {"cached proof", [&](int) { return bench::time_ms(proof); }},
                  {"stat", [&](int) { return bench::time_ms([&] { (void)std::system(stat_all.c_str()); }); }},
              });
  bench::print_table("trusted proof that hits the cache (goal: 10 ms or less)", {{"fingerprint only", hit[0], hit[1]}},
                     "ms", "stat(1) of the files", "proof");
  if (failed) std::printf("a proof failed\n");
  if (!given) std::filesystem::remove_all(root);
  return failed ? 1 : 0;
}
