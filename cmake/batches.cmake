# Test builds compile a target's sources in batches: each batch is one translation unit that
# reads the shared headers (the JSON library above all) and makes their templates once for up to
# BATCH_SIZE sources, which takes a third of the processor time the sources take one by one.
# The product build compiles every source alone.
#
# Within a batch, a name private to one source (in an anonymous namespace, or static) must not
# be defined again by another. The sources listed APART hold such a name today and are compiled
# alone; a source added later that clashes shows as a redefinition in a `unity_*` file: rename
# its name, or list it here.
#   vantrel_batch(<target> <batch size> [APART <source>...])   sources relative to the tree
option(VANTREL_BATCHES "Compile the test build's sources in batches" ON)
function(vantrel_batch target size)
  if(NOT VANTREL_TEST_BUILD OR NOT VANTREL_BATCHES)
    return()
  endif()
  cmake_parse_arguments(B "" "" "APART" ${ARGN})
  set(apart "")
  foreach(s ${B_APART})
    list(APPEND apart ${CMAKE_SOURCE_DIR}/${s})
  endforeach()
  get_target_property(sources ${target} SOURCES)
  set(i 0)
  foreach(s ${sources})
    # Generated sources (the build stamp, the embedded files) stay alone: they change on their own.
    if(NOT s MATCHES "\\.cpp$" OR s MATCHES "^${CMAKE_BINARY_DIR}/" OR s IN_LIST apart)
      continue()
    endif()
    math(EXPR batch "${i} / ${size}")
    set_source_files_properties(${s} PROPERTIES UNITY_GROUP ${target}_${batch})
    math(EXPR i "${i} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
