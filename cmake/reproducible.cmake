# Binaries that hold the same bytes from any checkout of a commit, wherever its source and
# build folders are (scripts/package.sh turns this on for the archives):
#   - debug information names files relative to the source tree (a header reached through an
#     include root by its folder in the tree, see include-roots.cmake) and the build folder
#     as "build";
#   - binaries are linked with their installed run path: rewriting a longer build run path
#     at install leaves the string's room, so the layout (and the build-id) would follow the
#     length of the build folder's path.
#   - PE files: ld stamps the header and the export directory with the time of the link (or
#     its SOURCE_DATE_EPOCH), so a DLL not linked again since an earlier commit would keep
#     that commit's time. They are linked with 0; package.sh's strip then stamps the header
#     with the commit's time (strip and objcopy read SOURCE_DATE_EPOCH).
option(RDX_REPRODUCIBLE "Binaries independent of where the source and build folders are" OFF)
if(RDX_REPRODUCIBLE)
  # g++ takes the last map that fits: the build folder's, where it lies inside the tree.
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}/= -fdebug-prefix-map=${CMAKE_BINARY_DIR}=build)
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
  if(MINGW)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()
