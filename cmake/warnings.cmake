# Warnings are errors on both compilers: the presets set CMAKE_COMPILE_WARNING_AS_ERROR for
# every target; our own targets keep it in a build configured without them.
# `cmake --compile-no-warning-as-error` turns both off for a local experiment.
function(rdx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  set_property(TARGET ${target} PROPERTY COMPILE_WARNING_AS_ERROR ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # GCC 12 at -O2/-O3 reports std::string and std::vector internals inlined from
      # libstdc++ (operator+, insert) as overlapping or overflowing copies; those reports
      # are false and say nothing about our code.
      target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow)
    endif()
  endif()
endfunction()
