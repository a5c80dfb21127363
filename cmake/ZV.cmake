# Helpers shared by every subsystem folder.
#
# The house's floors: platform at the bottom, then foundation, disks, splitter, optical, filecopier,
# archiver, comserver and the client. A room sees platform/include and the folders of the rooms
# below it, nothing else: each target gets an include view, a folder of links named after the rooms
# it may see (build/rooms/<view>/foundation -> foundation/ ...). An include of a room above, or of
# the platform's own folders (machine/, src/, host/), is then a missing file and fails the build.

set(ZV_ROOMS_DIR ${PROJECT_BINARY_DIR}/rooms)

# The rooms a list of link dependencies stands for: each zv_<room> target carries its own in ZV_ROOMS.
function(zv_rooms_of out)
  set(rooms)
  foreach(dep ${ARGN})
    if(TARGET ${dep})
      get_target_property(seen ${dep} ZV_ROOMS)
      if(seen)
        list(APPEND rooms ${seen})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES rooms)
  set(${out} ${rooms} PARENT_SCOPE)
endfunction()

# zv_include_view(TARGET VIEW ROOMS...): `target` includes through the view folder that links the
# named rooms, plus platform/include. PUBLIC for libraries, so what links them sees the same rooms.
function(zv_include_view target view)
  set(dir ${ZV_ROOMS_DIR}/${view})
  file(MAKE_DIRECTORY ${dir})
  foreach(room ${ARGN})
    if(NOT EXISTS ${dir}/${room})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${dir}/${room} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type MATCHES "LIBRARY")
    set(scope PUBLIC)
  else()
    set(scope PRIVATE)
  endif()
  target_include_directories(${target} ${scope} ${dir} ${PROJECT_SOURCE_DIR}/platform/include)
  set_property(TARGET ${target} PROPERTY ZV_ROOMS ${ARGN})
endfunction()

# zv_subsystem(NAME DEPS ...): a static library zv_NAME from every .cpp below the calling folder,
# except its modules/ and tools/ (each modules/<X>/ or tools/<X>/ with a CMakeLists.txt is added as
# its own project part). A folder without sources yet gives an INTERFACE library, so later
# subsystems can already link it. DEPS are the rooms below (zv_<room>) and outside libraries.
function(zv_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(modules|tools)/")
  zv_rooms_of(below ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  if(srcs)
    add_library(zv_${name} STATIC ${srcs})
    target_link_libraries(zv_${name} PUBLIC ${ARG_DEPS} zv_platform PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(zv_${name} INTERFACE)
    target_link_libraries(zv_${name} INTERFACE ${ARG_DEPS} zv_platform)
  endif()
  zv_include_view(zv_${name} ${name} ${name} ${below})
  zv_add_parts(${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Adds every <folder>/modules/<X>/ and <folder>/tools/<X>/ that has a CMakeLists.txt.
function(zv_add_parts folder)
  file(GLOB parts LIST_DIRECTORIES true CONFIGURE_DEPENDS ${folder}/modules/* ${folder}/tools/*)
  foreach(dir ${parts})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# zv_module(TARGET SOURCES ... [OUTPUT_NAME name] [DEPS zv_<room> ...]): a module of ours, a shared
# object "<name>.dll" loaded by absolute path from a machine's module folder. It loads the one
# platform of the process (libzv_platform.so) and calls the Windows functions only: it sees
# platform/include and the rooms of its DEPS, never the platform's internals.
function(zv_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  # Needed even by a module of tables only: it runs against the process's platform, never its own.
  target_link_options(${target} PRIVATE LINKER:--no-as-needed)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} zv_platform)
  zv_rooms_of(rooms ${ARG_DEPS})
  zv_include_view(${target} module_${target} ${rooms})
  # Only the entries marked for export leave the module; the platform is never linked into it.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME} SUFFIX ".dll"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zv_tool(TARGET SOURCES ... [OUTPUT_NAME name] [DEPS zv_<room> ...]): a stand-in executable
# (bcdedit.exe and the like) over the same shared platform, with the same view as a module.
function(zv_tool target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} zv_platform)
  zv_rooms_of(rooms ${ARG_DEPS})
  zv_include_view(${target} tool_${target} ${rooms})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
endfunction()

# zv_tests(NAME LIBS ...): one GoogleTest executable test_NAME from tests/NAME/*_test.cpp. Tests are
# outside the house: they see the whole tree, the platform's internals and its test kit included.
function(zv_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} zv_testing GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()

# zv_layering_probe(NAME TARGET INCLUDE EXPECT [FILE]): a test that preprocesses `#include "INCLUDE"`
# with the include directories of TARGET. EXPECT is "missing" (the header must not be found; FILE,
# the header's real place, must exist, so that a renamed header cannot pass unseen) or "found".
function(zv_layering_probe name target include expect)
  set(probe ${PROJECT_BINARY_DIR}/layering/${name}.cpp)
  file(WRITE ${probe} "#include \"${include}\"\n")
  set(real "${ARGN}")
  add_test(NAME layering.${name}
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSOURCE=${probe} -DHEADER=${include}
                   -DEXPECT=${expect} -DREAL=${real}
                   "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>"
                   -P ${PROJECT_SOURCE_DIR}/cmake/LayeringProbe.cmake)
  set_tests_properties(layering.${name} PROPERTIES LABELS layering)
endfunction()
