#pragma once
// The second half of a voice package install: the downloaded archive listed and unpacked by
// bsdtar (a child of the app's kill-on-close group), the unpacked tree proven against the
// manifest, the notice and the receipt written into it, and the swap into place that keeps the
// previous package aside until the new one stands.
#include <string>

#include "voice_package_store.h"

namespace vantrel {

class VoicePackageJob;

VoiceResult<Unit> unpack_and_promote_voice_package(VoicePackageJob& job, const std::string& work,
                                                   const std::string& archive);

// The names of `bsdtar -tf` and the long lines of `bsdtar -tvf`, in the same order: safe when
// every entry is a file or a folder under the archive's top folder, by plain names, at most
// 2048 of them, and at least one.
bool archive_listing_is_safe(const std::string& names, const std::string& long_listing);

}  // namespace vantrel
