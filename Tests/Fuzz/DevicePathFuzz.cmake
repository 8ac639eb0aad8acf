# Device-path reader, to-text and from-text conversion under libFuzzer with AddressSanitizer.
# The sources are compiled into the fuzzer itself so that coverage instrumentation reaches them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(DevicePathSources ${CMAKE_SOURCE_DIR}/Emulator/DevicePath)
  add_executable(DevicePathFuzz
    ${CMAKE_CURRENT_LIST_DIR}/DevicePathFuzz.cpp
    ${DevicePathSources}/DevicePathReader.cpp
    ${DevicePathSources}/DevicePathToTextCore.cpp
    ${DevicePathSources}/DevicePathFromTextCore.cpp)
  target_include_directories(DevicePathFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(DevicePathFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(DevicePathFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(DevicePathFuzz PRIVATE -fsanitize=fuzzer,address)
  # Smoke run: the seeds plus a few thousand mutations; new inputs go to a corpus in the build
  # tree, never into the seed folder.
  set(DevicePathCorpus ${CMAKE_CURRENT_BINARY_DIR}/DevicePathFuzzCorpus)
  file(MAKE_DIRECTORY ${DevicePathCorpus})
  add_test(NAME DevicePathFuzzSmoke
    COMMAND DevicePathFuzz -runs=20000 -seed=1 -max_len=512 ${DevicePathCorpus} ${CMAKE_CURRENT_LIST_DIR}/DevicePathFuzzSeeds)
  set_tests_properties(DevicePathFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
