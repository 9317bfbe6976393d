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

# tarnwell_library(<target> DIR <folder> [EXCLUDE <subfolders>...] [LINK <libs>...])
# A static library of every .cpp below <folder> (tests, and each <folder>/<subfolder> given,
# excluded). Includes are rooted at the repository root.
function(tarnwell_library target)
  cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  foreach(subfolder IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${subfolder}/")
  endforeach()
  if(NOT sources)
    # Nothing compiled there yet: an interface target keeps dependents linking.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# tarnwell_tests(<target> DIR <folder> [LINK <libs>...] [LABELS <labels>...])
# One GoogleTest executable from every .cpp below <folder>, each test registered with CTest.
function(tarnwell_tests target)
  cmake_parse_arguments(ARG "" "DIR" "LINK;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    TARNWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWELL_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main)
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

# tarnwell_benchmark(<target> SOURCES <files>... [LINK <libs>...])
function(tarnwell_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} benchmark::benchmark_main)
endfunction()
