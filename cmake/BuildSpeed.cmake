# What makes a build cheap: a compiler cache shared by every checkout on the machine, a fast linker.

# tarnwell_use_ccache(): compiles through ccache when it is installed, unless TARNWELL_CCACHE is OFF
# or a launcher is given (-DCMAKE_CXX_COMPILER_LAUNCHER=...). Paths below the checkout are hashed
# relative to it and the build folder is left out of the hash, so a clone in another folder, or
# another build folder, hits what an earlier build compiled. The cache's size is kept by
# scripts/setup; everything else comes from the user's own ccache configuration.
function(tarnwell_use_ccache)
  option(TARNWELL_CCACHE "Compile through ccache when it is installed" ON)
  if(NOT TARNWELL_CCACHE OR DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
    return()
  endif()
  find_program(TARNWELL_CCACHE_PROGRAM ccache)
  if(NOT TARNWELL_CCACHE_PROGRAM)
    return()
  endif()
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
               ${TARNWELL_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
endfunction()

# tarnwell_use_fast_linker(): links with mold, else lld, when installed (the test programs are
# large, and GNU ld links each of them single-threaded); with GNU ld when neither is.
function(tarnwell_use_fast_linker)
  foreach(linker mold lld)
    find_program(TARNWELL_LINKER_${linker} NAMES ${linker} ld.${linker})
    if(TARNWELL_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      return()
    endif()
  endforeach()
endfunction()
