#pragma once
// The page files embedded in the executable at build time (see cmake/build_inputs.cmake).
#include <cstddef>
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct PageFile {
  std::string_view path;  // from the page root, starting with "/"
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file, sorted by path.
std::vector<PageFile> page_files();

}  // namespace vantrel::shell
