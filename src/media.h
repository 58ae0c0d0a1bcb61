#pragma once
// Media storage as the start-up and the window shell see it.
#include <string>
#include <utility>
#include <vector>

#include "app.h"

namespace vantrel {

struct AssetReply {
  int status = 404;
  std::string mime = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<unsigned char> body;
};

// The handler of the `vanasset` scheme: answers a page request for stored media.
// `range` is the request's Range header, empty when absent.
AssetReply serve_asset_request(AppHandle& app, const std::string& uri, const std::string& range);

}  // namespace vantrel
