# Boost.Regex used header-only. Only a folder holding boost/ goes on the include path,
# never /usr/include itself (that breaks the cross compiler's own headers).
set(RDX_BOOST_ROOT "/usr/include" CACHE PATH "Folder that holds boost/")
set(_rdx_boost_stage ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${RDX_BOOST_ROOT}/boost/regex.hpp)
  message(FATAL_ERROR "Boost.Regex headers not found under ${RDX_BOOST_ROOT} (apt-get install libboost-regex1.81-dev)")
endif()
file(MAKE_DIRECTORY ${_rdx_boost_stage})
if(NOT EXISTS ${_rdx_boost_stage}/boost)
  file(CREATE_LINK ${RDX_BOOST_ROOT}/boost ${_rdx_boost_stage}/boost SYMBOLIC)
endif()
add_library(rdx_boost_regex INTERFACE)
target_include_directories(rdx_boost_regex SYSTEM INTERFACE ${_rdx_boost_stage})
# No cache of match memory: it is one for the whole process, and classifiers on several
# threads would fight over it at every match. Each match takes its block from the heap.
target_compile_definitions(rdx_boost_regex INTERFACE BOOST_ENABLE_ASSERT_HANDLER BOOST_REGEX_MAX_CACHE_BLOCKS=0)
