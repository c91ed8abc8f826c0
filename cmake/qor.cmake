# Helpers shared by the subsystem folders.
#
# qor_library(<name> [DEPS <lib>...] [EXCLUDE <file>...])
#   A static library from every .cpp/.c below src/<name>/ (sub-folders
#   included).  Headers are reached as "<name>/<file>.h" from src/.
function(qor_library name)
  cmake_parse_arguments(Q "" "" "DEPS;EXCLUDE;SYSTEM_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${Q_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${Q_DEPS} ${Q_SYSTEM_LIBS})
  else()
    # Folder not populated yet: keep dependants linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${Q_DEPS} ${Q_SYSTEM_LIBS})
  endif()
endfunction()

# qor_test(<dir> DEPS <lib>... [NETWORK])
#   One GoogleTest executable "<dir>_tests" from every .cpp in tests/<dir>/.
#   NETWORK: its tests open sockets or look up names, and carry the CTest
#   label "network".  In the ThreadSanitizer tree (QOR_TSAN) an executable
#   that holds "...Threads" suites is made of only the sources that define
#   them and the sources that define no test.
function(qor_test dir)
  cmake_parse_arguments(Q "NETWORK" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  qor_threaded_sources(threaded_sources ${sources})
  if(QOR_TSAN AND threaded_sources)
    set(sources ${threaded_sources})
  endif()
  add_executable(${dir}_tests ${sources})
  target_link_libraries(${dir}_tests PRIVATE ${Q_DEPS} test_support GTest::gtest_main)
  # The discovered tests take one label each: CTest selects labels by
  # regular expression, so "network-threads" answers both -L network and
  # -L threads.
  set(properties ENVIRONMENT "TZ=UTC")
  set(threaded_label threads)
  if(Q_NETWORK)
    list(APPEND properties LABELS network)
    set(threaded_label network-threads)
  endif()
  # Suites whose names end in "Threads" start threads: their tests carry the
  # label "threads", which the ThreadSanitizer build runs (make tsan-test).
  gtest_discover_tests(${dir}_tests
    TEST_FILTER "-*Threads.*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${dir}_tests
    TEST_FILTER "*Threads.*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TZ=UTC" LABELS ${threaded_label}
    DISCOVERY_TIMEOUT 60)
  if(threaded_sources)
    # The ThreadSanitizer tree builds only these executables (target
    # qor_thread_tests).
    set_property(GLOBAL APPEND PROPERTY QOR_THREAD_TESTS ${dir}_tests)
  endif()
endfunction()

# qor_threaded_sources(<out> <source>...)
#   Sets <out> to the sources that define a "...Threads" suite together
#   with the sources that define no test at all (the helpers they may
#   call), or to nothing when no source defines a "...Threads" suite.
function(qor_threaded_sources out)
  set(threaded)
  set(helpers)
  foreach(source ${ARGN})
    file(STRINGS ${source} tests REGEX "^TEST(_F|_P)?\\(")
    set(threaded_tests ${tests})
    list(FILTER threaded_tests INCLUDE REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*Threads,")
    if(threaded_tests)
      list(APPEND threaded ${source})
    elseif(NOT tests)
      list(APPEND helpers ${source})
    endif()
  endforeach()
  if(threaded)
    set(${out} ${threaded} ${helpers} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# qor_unity_batches(<target> <size>)
#   Compiles the C++ sources of <target> in batches of <size> (0: all in
#   one batch), in the order of its sources: each batch is
#   a generated source in unity/<target>/ that includes its members by paths
#   relative to itself, never by the tree's absolute path (as CMake's own
#   unity build does), so that the compiler cache serves the batches of
#   every clone.  A source with definitions of its own compiles alone.
function(qor_unity_batches target size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  set(kept)
  set(members)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    get_source_file_property(own_definitions ${source} COMPILE_DEFINITIONS)
    if(source MATCHES "\\.cpp$" AND NOT own_definitions)
      list(APPEND members ${source})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(batches)
  list(LENGTH members count)
  if(size EQUAL 0)
    set(size ${count})
  endif()
  set(first 0)
  while(first LESS count)
    list(SUBLIST members ${first} ${size} batch)
    set(content "/* generated by qor_unity_batches in cmake/qor.cmake: do not edit */\n")
    foreach(member ${batch})
      file(RELATIVE_PATH relative ${batch_dir} ${member})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    math(EXPR index "${first} / ${size}")
    # Written only when it changed, so that a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${batch_dir}/unity_${index}.cxx CONTENT "${content}" @ONLY)
    list(APPEND batches ${batch_dir}/unity_${index}.cxx)
    math(EXPR first "${first} + ${size}")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()
