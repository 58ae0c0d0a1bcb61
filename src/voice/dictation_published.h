/*
 * Holds a constant table that ties each dictation language to one fixed state of its published
 * files; nothing here runs. A row states where the files come from and what their contents must
 * hash to, so the place and the expected bytes are pinned together. The repository name and
 * revision appear a second time inside the row's address prefix, so moving a language to another
 * revision means changing the revision, the prefix and the digests of changed files in one edit.
 */
#pragma once
// What was published with each dictation model: its repository, its pinned revision, the address
// the four files are served under and each file's SHA-256. One row per catalogue language, in
// catalogue order. data/published-models.json holds the same facts as they were gathered; a test
// checks that the two agree.
namespace vantrel {

// Plain pointers to string literals, which live for the whole program, so rows can be constants
// and nothing needs freeing. Compare fields by their text, not by pointer.
struct PublishedSource {
  // Not derivable from the repository name: the Russian row has "ru-vosk-small" here but
  // "small-ru-vosk" in its source.
  const char* id;
  const char* source;          // owner/name of the published repository
  // Names a fixed commit rather than a branch, so later changes in the repository do not alter
  // what the address serves.
  const char* revision;        // 40 lowercase hexadecimal digits
  // Contains the source and the revision again. Because of the final slash, a file name can be
  // appended directly.
  const char* address_prefix;  // https, ends in "/"
  // Position alone says which file a digest belongs to, so sha256[3] is the one for tokens, and
  // swapping two entries would make both files fail their check. Each digest is 64 hexadecimal
  // digits, for 32 bytes. A row with fewer than four would still compile and leave null pointers
  // at the end.
  const char* sha256[4];       // encoder, decoder, joiner, tokens
};

// The array takes its length from the rows, so adding one needs no count changed here. Being
// inline, it is one shared object however many sources include this header.
inline constexpr PublishedSource kPublishedSources[] = {
    {"sherpa-zipformer-en-streaming-2023-06-21",
     "csukuangfj/sherpa-onnx-streaming-zipformer-en-2023-06-21",
     "9a65b6ea94c311ca770c2bf895b30f456a22d703",
     "https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-en-2023-06-21/resolve/"
     "9a65b6ea94c311ca770c2bf895b30f456a22d703/",
     {"32c98281c7bd8b63e3e142d007251b37f120572e8fdea9a4f5a79ce22b10ec4f",
      "9da02b77cb08826756ec6a88635f35a40374e4164e7c6359121a9145958a6ceb",
      "831477d390e59a61f1b6a6f763b9903e6c6366ff6034f1ddba613be82637122f",
      "49e3c2646595fd907228b3c6787069658f67b17377c60aeb8619c4551b2316fb"}},
    {"sherpa-zipformer-fr-streaming-2023-04-14",
     "shaojieli/sherpa-onnx-streaming-zipformer-fr-2023-04-14",
     "3db9565d9633758d6b87b9a7b3dc09ebfb6b2c73",
     "https://huggingface.co/shaojieli/sherpa-onnx-streaming-zipformer-fr-2023-04-14/resolve/"
     "3db9565d9633758d6b87b9a7b3dc09ebfb6b2c73/",
     {"47a94a7fdc8dff63d708be4ea0535747640224467f91e238311f1ddbdd09327e",
      "e72b2b9ed36355bd0dd43433f7dd258e7226ab54c9ef42b28c73ebb785805623",
      "fc2f3bb851a15a532c6f2422d53eecd1ca949f12b0897e07a852021c30481711",
      "37fb3f2a7bcb85e5fff3f1f66be04e6fbb05077a22f56d177fe85704e945fb31"}},
    {"sherpa-zipformer-es-kroko-2025-08-06",
     "csukuangfj/sherpa-onnx-streaming-zipformer-es-kroko-2025-08-06",
     "20cf7a4921613397841d31168796cade5b866585",
     "https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-es-kroko-2025-08-06/resolve/"
     "20cf7a4921613397841d31168796cade5b866585/",
     {"2d9f5ef87d1a5257f8a6687e21501c56f3aa2fcbfcfab9364dcc4ce4e06ae81b",
      "d4ce176b94b25f7acc88717bc3f704fcf5d6e131aaac2e0cabab3885541181ee",
      "dae35df88d676e320fcdb99217328e66dcf722bf11b0f2459e14ddb5b982ded5",
      "1be5e0a58e05d06d327df4c6b7b5e4f8aba01da6981eb016fcaceafc6a56680f"}},
    {"sherpa-zipformer-de-kroko-2025-08-06",
     "csukuangfj/sherpa-onnx-streaming-zipformer-de-kroko-2025-08-06",
     "887db3d083240198c2d2b99fb66cfcfe6948ced8",
     "https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-de-kroko-2025-08-06/resolve/"
     "887db3d083240198c2d2b99fb66cfcfe6948ced8/",
     {"6e83993d6967ec7a3498b055b7e85ace85b5d64d1b1e8773cb29a43a11f5edb5",
      "94a29592b403c53fa2231b478637da1ab4abcef7f5e46e432098416a4a3ed562",
      "28356bff070aea51ab1d725a3278e81d19f9300f860d3248a7014292264df15a",
      "86e8370994ff2c01149ba8c4f8709aa93cdc18914b27a717e291e96faf39a6eb"}},
    {"sherpa-zipformer-ru-vosk-small-2025-08-16",
     "csukuangfj/sherpa-onnx-streaming-zipformer-small-ru-vosk-2025-08-16",
     "b26590f0f87c179d5ea76ed08aa017ad5a8ae8b3",
     "https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-small-ru-vosk-2025-08-16/resolve/"
     "b26590f0f87c179d5ea76ed08aa017ad5a8ae8b3/",
     {"e9c27453e618bc97cf8a10169f34c104bd478166522907fcd122a46a88c78c69",
      "89b3088a9e20e1ef7f2e85ce1a3478afe6a9c4ac57369cabcc4beb8e95328ea0",
      "dde0c7f3be0a16113a3e042c79a492c48667c07a8c1e9422ffe81c768aad4838",
      "93bbbc0bae6b78c0bbb743d4aa9fded3bb5ff3aac5f0200e3a769a5a05e0fdf6"}},
    {"sherpa-zipformer-zh-en-streaming-2023-02-20",
     "csukuangfj/sherpa-onnx-streaming-zipformer-bilingual-zh-en-2023-02-20",
     "98590b7ed6443e77b714204da2757d75e1a642f4",
     "https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-bilingual-zh-en-2023-02-20/resolve/"
     "98590b7ed6443e77b714204da2757d75e1a642f4/",
     {"8fa764187a261844f859d7143ebaa563af5d10adfece4c18a8f414c88cba2a9b",
      "1a70c593d71e53f023f5f55b0b4cfff5055abb786ee3992e5f63dc2e273cc4fa",
      "1ed689c5ed19dbaa725d9d191bb4822b5f4855a39e1ffd28cbc1f340d25b2ee0",
      "a8e0e4ec53810e433789b54a5c0134a7eaa2ffca595a6334d54c00da858841d3"}},
    {"sherpa-zipformer-zh-streaming-2023-12-12",
     "k2-fsa/sherpa-onnx-streaming-zipformer-multi-zh-hans-2023-12-12",
     "ac54a23c9d106dfbd178be831329fabe261bac58",
     "https://huggingface.co/k2-fsa/sherpa-onnx-streaming-zipformer-multi-zh-hans-2023-12-12/resolve/"
     "ac54a23c9d106dfbd178be831329fabe261bac58/",
     {"1870fad66d2d7b0d9ea8045859ddd32621d505d363b3242a9de13183809751cb",
      "1ec2099d6adfa149c9a2d7ce84bd14d471e277d1a88ef898dc550ff8bec86342",
      "7c00afc5450290d0e0df2bda461a20c6891110b9f111291396ed57559db8b4e9",
      "6722bd1585f46f84456b29c3550a343a3cc375b971645773c02ed8e0b4e2405c"}},
};

}  // namespace vantrel
