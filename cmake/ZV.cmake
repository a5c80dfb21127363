# Helpers shared by every subsystem folder.
#
# zv_subsystem(NAME DEPS ...): a static library zv_NAME from every .cpp below the
# calling folder (tests and benches live elsewhere). A folder without sources
# yet gives an INTERFACE library, so later subsystems can already link it.
function(zv_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(modules|tools)/")
  if(srcs)
    add_library(zv_${name} STATIC ${srcs})
    target_include_directories(zv_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/include)
    target_link_libraries(zv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(zv_${name} INTERFACE)
    target_include_directories(zv_${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/include)
    target_link_libraries(zv_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zv_tests(NAME LIBS ...): one GoogleTest executable test_NAME from tests/NAME/*_test.cpp.
function(zv_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} zv_testing GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
