# The FAT driver's parsing under libFuzzer with AddressSanitizer; seeds come from the image maker
# (see PartitionFuzz.cmake).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(StorageSources ${CMAKE_SOURCE_DIR}/Emulator/Storage)
  add_executable(FatFuzz ${CMAKE_CURRENT_LIST_DIR}/FatFuzz.cpp ${StorageSources}/FatVolume.cpp)
  target_include_directories(FatFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(FatFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(FatFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(FatFuzz PRIVATE -fsanitize=fuzzer,address)

  set(FatCorpus ${CMAKE_CURRENT_BINARY_DIR}/FatFuzzCorpus)
  file(MAKE_DIRECTORY ${FatCorpus})
  add_test(NAME FatFuzzSmoke
    COMMAND FatFuzz -runs=20000 -seed=1 -max_len=1048576 ${FatCorpus} ${CMAKE_CURRENT_BINARY_DIR}/FatFuzzSeeds)
  set_tests_properties(FatFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
