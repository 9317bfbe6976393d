# Build helpers shared by every module.

function(tarnwell_configure_sanitizers)
  # Designated initialisers that leave fields at their defaults are the house style.
  add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
  # Optimised g++ 12 builds flag std::string's own operator+ as an overlapping copy wherever a
  # literal is prepended to a temporary string: a known false positive of that compiler.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)
  endif()
  if(TARNWELL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(TARNWELL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT TARNWELL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "Unknown TARNWELL_SANITIZE value '${TARNWELL_SANITIZE}'")
  endif()
endfunction()

# tarnwell_library(<target> DIR <folder> [HEADER_ONLY] [EXCLUDE <subfolders>...] [LINK <libs>...])
# A static library of every .cpp below <folder> (tests, and each <folder>/<subfolder> given,
# excluded). Includes are rooted at the repository root. A folder without a .cpp is a mistake
# unless declared HEADER_ONLY, which makes an interface target (and a .cpp there a mistake).
function(tarnwell_library target)
  cmake_parse_arguments(ARG "HEADER_ONLY" "DIR" "EXCLUDE;LINK" ${ARGN})
  # Folders are matched below this one only: the checkout's own path may have a "tests" in it.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  list(TRANSFORM sources PREPEND "/")
  list(FILTER sources EXCLUDE REGEX "/tests/")
  foreach(subfolder IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${subfolder}/")
  endforeach()
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_HEADER_ONLY)
    if(sources)
      message(FATAL_ERROR "${target}: declared HEADER_ONLY but ${ARG_DIR} has sources: ${sources}")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
    return()
  endif()
  if(NOT sources)
    message(FATAL_ERROR "${target}: no .cpp below ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# tarnwell_tests(<target> DIR <folder> [EXCLUDE <subfolders>...] [LINK <libs>...] [LABELS <labels>...])
# One GoogleTest executable from every .cpp below <folder> (each <folder>/<subfolder> given
# excluded), each test registered with CTest, linked with the test support library. A folder
# without a .cpp is a mistake. Call only when TARNWELL_BUILD_TESTS is on.
function(tarnwell_tests target)
  cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;LINK;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  foreach(subfolder IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ARG_DIR}/${subfolder}/")
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "${target}: no .cpp below ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} TarnwellTestSupport GTest::gmock GTest::gtest_main)
  # One label only (test discovery flattens lists); ctest -L matches by regex, so
  # "Target-tsan" answers to both -L Target and -L tsan.
  set(label ${target})
  if("tsan" IN_LIST ARG_LABELS)
    set(label ${target}-tsan)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label})
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TARNWELL_TSAN_TESTS ${target})
  endif()
endfunction()

# tarnwell_path_definition(<source> <macro> <path>)
# Defines <macro> as the string <path> in one source file of this folder. Absolute paths go only to
# the file that needs them: in a whole target's flags they would keep the compiler cache from
# serving the same objects to a clone in another folder.
function(tarnwell_path_definition source macro path)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${macro}="${path}")
endfunction()

# tarnwell_benchmark(<target> SOURCES <files>... [LINK <libs>...])
function(tarnwell_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} benchmark::benchmark_main)
endfunction()
