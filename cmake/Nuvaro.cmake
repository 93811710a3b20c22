# One static library per subsystem folder: every .cpp and .h in the folder
# (and its sub-folders) belongs to it, except in the sub-folders named by
# EXCLUDE, which build libraries of their own.
function(nuvaro_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(file IN LISTS all)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${file}")
    string(REGEX REPLACE "/.*" "" top "${relative}")
    if(top IN_LIST ARG_EXCLUDE)
      list(REMOVE_ITEM all "${file}")
    endif()
  endforeach()
  set(sources ${all})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${all})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A subsystem whose sources have not landed yet still names its place.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest executable per test folder; each test case runs in its own
# process so that environment and singletons never leak between cases. A
# sub-folder with a CMakeLists.txt of its own is a suite of its own.
# EXTRA_SOURCES adds files from elsewhere (a shared main hook). AS_USER names
# the suite's tests that run as an unprivileged user when the tests run as
# root (scripts/lib/as-test-user): a GoogleTest filter of patterns to take.
function(nuvaro_test_suite name)
  cmake_parse_arguments(ARG "OFFSCREEN" "RESOURCE_LOCK;AS_USER" "DEPS;LABELS;EXTRA_SOURCES" ${ARGN})
  # OFFSCREEN: the suite's application is a QApplication on Qt's offscreen
  # platform (tests/support/display/OffscreenApplication.cpp).
  if(ARG_OFFSCREEN)
    list(APPEND ARG_EXTRA_SOURCES "${PROJECT_SOURCE_DIR}/tests/support/display/OffscreenApplication.cpp")
    list(APPEND ARG_DEPS Qt6::Widgets)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  file(GLOB_RECURSE own_suites CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(suite_file ${own_suites})
    get_filename_component(suite_dir "${suite_file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${suite_dir}/")
  endforeach()
  add_executable(${name} ${sources} ${ARG_EXTRA_SOURCES})
  # A suite whose tests share one resource names it (RESOURCE_LOCK): they
  # then run one at a time.
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  target_link_libraries(${name} PRIVATE nuvaro_test_support ${ARG_DEPS})
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}" ${lock})
  if(ARG_AS_USER)
    gtest_discover_tests(${name} TEST_FILTER "-${ARG_AS_USER}" ${discovery})
    # The launcher is read here, when the tests are declared: the others
    # above run as they are.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/lib/as-test-user")
    gtest_discover_tests(${name} TEST_FILTER "${ARG_AS_USER}" ${discovery})
  else()
    gtest_discover_tests(${name} ${discovery})
  endif()
endfunction()
