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

  # The sample user's greeting clip for scripts/run --local (fake-service
  # --greeting), spoken by espeak-ng and made an MP3 by ffmpeg at build
  # time, beside the program.
  set(local_greeting_text "Hi, I'm Kova. What can I do for you?")
  target_compile_definitions(fake-service PRIVATE NUVARO_LOCAL_GREETING_TEXT="${local_greeting_text}")
  find_program(ESPEAK_NG espeak-ng)
  find_program(FFMPEG ffmpeg)
  if(ESPEAK_NG AND FFMPEG)
    set(local_greeting "${CMAKE_CURRENT_BINARY_DIR}/local-greeting.mp3")
    add_custom_command(OUTPUT "${local_greeting}"
      COMMAND "${ESPEAK_NG}" -v en-us -w "${CMAKE_CURRENT_BINARY_DIR}/local-greeting.wav" "${local_greeting_text}"
      COMMAND "${FFMPEG}" -hide_banner -loglevel error -y -i "${CMAKE_CURRENT_BINARY_DIR}/local-greeting.wav"
              -ac 1 -ar 24000 -c:a libmp3lame -b:a 48k "${local_greeting}"
      COMMAND "${CMAKE_COMMAND}" -E remove "${CMAKE_CURRENT_BINARY_DIR}/local-greeting.wav"
      COMMENT "Speaking the local sample greeting" VERBATIM)
    add_custom_target(fake-service-greeting DEPENDS "${local_greeting}")
    add_dependencies(fake-service fake-service-greeting)
  else()
    message(STATUS "espeak-ng or ffmpeg missing: scripts/run --local has no greeting clip")
  endif()
endif()
