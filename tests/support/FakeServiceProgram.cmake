# The fake Nuvaro service as a program (see FakeServiceMain.cpp), built from
# the fake's own sources (every Fake*.cpp of tests/support). The tests start
# it, and so do the benchmarks as their receiver, in builds without tests
# too: whoever comes first defines the target.
if(NOT TARGET fake-service)
  if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  file(GLOB fake_service_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/support/Fake*.cpp")
  add_executable(fake-service ${fake_service_sources})
  target_include_directories(fake-service PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(fake-service PRIVATE Qt6::Core PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  set_target_properties(fake-service PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endif()
