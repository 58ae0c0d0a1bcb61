#pragma once
// What was published with the Kokoro voice package: the archive's address, size and SHA-256, its
// unpacked size and file count, how many files two of its folders hold, and the few files whose
// digests were published on their own. No manifest of its 377 files was published: the install
// derives one from the archive once the archive's digest matched, and checks it against these
// facts (voice_package_verify.h). data/published-models.json holds the same facts as they were
// gathered; a test checks that the two agree. The four addresses the notice file names are at
// the end.
#include <cstdint>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view kPublishedSourceUrl =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/tts-models/kokoro-multi-lang-v1_0.tar.bz2";
inline constexpr std::uint64_t kPublishedArchiveBytes = 349418188;
inline constexpr std::string_view kPublishedArchiveSha256 =
    "c133d26353d776da730870dac7da07dbfc9a5e3bc80cc5e8e83ab6e823be7046";
inline constexpr std::uint64_t kPublishedExpandedBytes = 400786089;
inline constexpr std::uint64_t kPublishedFileCount = 377;

struct PublishedFolderCount {
  std::string_view folder;
  std::uint64_t files;
};
inline constexpr PublishedFolderCount kPublishedFolderCounts[] = {
    {"espeak-ng-data", 355},
    {"dict", 11},
};

struct PublishedFile {
  std::string_view relativePath;
  std::uint64_t bytes;
  std::string_view sha256;
};
inline constexpr PublishedFile kPublishedFiles[] = {
    {"model.onnx", 325630829, "c436dc6a842b62aba06af67e40bafcfb9c60ac3af895358f1974ad9a7f7c026b"},
    {"voices.bin", 27678720, "8a77c0d397026208d22211f37670b5b3b11e03f190756b25a1d24041fced82a9"},
    {"tokens.txt", 687, "6ebb6bb288f20f3ae8d004d3c2ca27697da27c037d75e81a60e2a6a663f95425"},
    {"lexicon-us-en.txt", 5956885, "7daaab53a181be9885b853a8582bf1838186317e5dadacbcef9c426d6fa0da14"},
    {"lexicon-gb-en.txt", 6366635, "c4cbb37316f62210dff52718a7afcaae24f50c032cc75ab47ae67b831d1049e7"},
    {"espeak-ng-data/phonindex", 39074, "3ca7b8fa3b42624e4b0f152707e7a39245fce569aa99ea47c055d9e622fcf0c4"},
    {"dict/jieba.dict.utf8", 5071204, "3043b77068e09c9904f27cad82f12b6ebe9dbdb5aeff3b25e45ab7f9c1122b55"},
};

// The notice file's fourth line names the publisher; the others are addresses.
inline constexpr std::string_view kPublishedPublisher = "k2-fsa/sherpa-onnx";
inline constexpr std::string_view kPublishedUpstreamModel = "https://huggingface.co/hexgrad/Kokoro-82M";
inline constexpr std::string_view kPublishedEspeakSource = "https://github.com/espeak-ng/espeak-ng";
inline constexpr std::string_view kPublishedSpeechLibrarySource = "https://github.com/k2-fsa/sherpa-onnx";

}  // namespace vantrel
