# Run by the build when a file of the tree changed (cmake -P): writes the source-tree digest and the embedded page files.
# Each output is replaced only when its text changes, so unchanged trees rebuild nothing.
cmake_minimum_required(VERSION 3.25)

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}.new" "${text}")
  file(RENAME "${path}.new" "${path}")
endfunction()

file(MAKE_DIRECTORY "${OUT}")

# The source-tree digest covers the native sources, the build files and the page.
file(GLOB_RECURSE tree RELATIVE "${ROOT}" LIST_DIRECTORIES false
  "${ROOT}/CMakeLists.txt" "${ROOT}/cmake/*" "${ROOT}/src/*" "${ROOT}/dist-app/*")
list(SORT tree)
set(manifest "")
foreach(rel IN LISTS tree)
  file(SHA256 "${ROOT}/${rel}" h)
  string(APPEND manifest "${rel}\n${h}\n")
endforeach()
string(SHA256 tree_hash "${manifest}")
write_if_changed("${OUT}/source_tree_hash.cpp"
"// Generated at build time: the digest of the source tree this executable was built from.
namespace vantrel { extern const char kSourceTreeHash[] = \"${tree_hash}\"; }
")

# Page files: assembled in with .incbin, indexed by their path from the page root.
file(GLOB_RECURSE pages RELATIVE "${ROOT}/dist-app" LIST_DIRECTORIES false "${ROOT}/dist-app/*")
list(SORT pages)
set(asm "// Generated at build time: the page files, byte for byte.\n\t.section .rodata.vantrel_page,\"a\"\n")
set(decls "")
set(rows "")
set(i 0)
foreach(rel IN LISTS pages)
  file(SHA256 "${ROOT}/dist-app/${rel}" h)
  set(abs "${ROOT}/dist-app/${rel}")
  string(REPLACE "\\" "\\\\" abs_esc "${abs}")
  string(REPLACE "\"" "\\\"" abs_esc "${abs_esc}")
  string(REPLACE "\\" "\\\\" rel_esc "${rel}")
  string(REPLACE "\"" "\\\"" rel_esc "${rel_esc}")
  string(APPEND asm "\t.balign 16\n\t.global vantrel_page_${i}_begin\n\t.hidden vantrel_page_${i}_begin\nvantrel_page_${i}_begin:\n\t// sha256 ${h}\n\t.incbin \"${abs_esc}\"\n\t.global vantrel_page_${i}_end\n\t.hidden vantrel_page_${i}_end\nvantrel_page_${i}_end:\n\t.byte 0\n")
  string(APPEND decls "extern \"C\" const unsigned char vantrel_page_${i}_begin[], vantrel_page_${i}_end[];\n")
  string(APPEND rows "  {\"/${rel_esc}\", vantrel_page_${i}_begin, vantrel_page_${i}_end},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")
write_if_changed("${OUT}/page_files.S" "${asm}")
write_if_changed("${OUT}/page_index.cpp"
"// Generated at build time: the index of the embedded page files, sorted by path.
#include \"shell/page_files.h\"
${decls}
namespace vantrel::shell {
namespace {
struct Row { const char* path; const unsigned char* begin; const unsigned char* end; };
const Row kRows[] = {
${rows}  {nullptr, nullptr, nullptr},
};
}  // namespace
std::vector<PageFile> page_files() {
  std::vector<PageFile> out;
  for (const Row* r = kRows; r->path; ++r) out.push_back({r->path, r->begin, static_cast<std::size_t>(r->end - r->begin)});
  return out;
}
}  // namespace vantrel::shell
")
