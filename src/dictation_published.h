#pragma once
// What was published with each dictation model: its repository, its revision, the address the
// four files are served under and each file's SHA-256. One row per catalogue language, in
// catalogue order.
//
// MARKER: these values have not been filled in from the published models yet. While
// kDictationSourcesPublished is false no language can be downloaded or proven: a download ends
// at once with "model-integrity: this build carries no published digest for that dictation
// language". Whoever fills the rows sets it to true in the same change.
namespace vantrel {

inline constexpr bool kDictationSourcesPublished = false;

struct PublishedSource {
  const char* id;
  const char* source;          // owner/name of the published repository
  const char* revision;        // 40 lowercase hexadecimal digits
  const char* address_prefix;  // https, ends in "/"
  const char* sha256[4];       // encoder, decoder, joiner, tokens
};

inline constexpr PublishedSource kPublishedSources[] = {
    {"sherpa-zipformer-en-streaming-2023-06-21", "", "", "", {"", "", "", ""}},
    {"sherpa-zipformer-fr-streaming-2023-04-14", "", "", "", {"", "", "", ""}},
    {"sherpa-zipformer-es-kroko-2025-08-06", "", "", "", {"", "", "", ""}},
    {"sherpa-zipformer-de-kroko-2025-08-06", "", "", "", {"", "", "", ""}},
    {"sherpa-zipformer-ru-vosk-small-2025-08-16", "", "", "", {"", "", "", ""}},
    {"sherpa-zipformer-zh-en-streaming-2023-02-20", "", "", "", {"", "", "", ""}},
    {"sherpa-zipformer-zh-streaming-2023-12-12", "", "", "", {"", "", "", ""}},
};

}  // namespace vantrel
