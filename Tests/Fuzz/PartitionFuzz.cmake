# The GPT/MBR partition parser under libFuzzer with AddressSanitizer, with a smoke run on seeds
# the image maker writes at build time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(StorageSources ${CMAKE_SOURCE_DIR}/Emulator/Storage)
  add_executable(PartitionFuzz ${CMAKE_CURRENT_LIST_DIR}/PartitionFuzz.cpp ${StorageSources}/PartitionTable.cpp)
  target_include_directories(PartitionFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(PartitionFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(PartitionFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(PartitionFuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(PartitionFuzz PRIVATE EmulatorCore)

  # Seeds: small GPT and MBR disks from the image maker, made into the build tree.
  add_executable(StorageFuzzSeeds ${CMAKE_CURRENT_LIST_DIR}/StorageFuzzSeeds.cpp)
  target_link_libraries(StorageFuzzSeeds PRIVATE EmulatorStorage)
  set(PartitionSeeds ${CMAKE_CURRENT_BINARY_DIR}/PartitionFuzzSeeds)
  set(FatSeeds ${CMAKE_CURRENT_BINARY_DIR}/FatFuzzSeeds)
  add_custom_command(OUTPUT ${PartitionSeeds}/gpt.img ${FatSeeds}/fat12.img
    COMMAND StorageFuzzSeeds ${PartitionSeeds} ${FatSeeds}
    DEPENDS StorageFuzzSeeds
    COMMENT "Making the storage fuzzer seeds")
  add_custom_target(StorageFuzzSeedImages ALL DEPENDS ${PartitionSeeds}/gpt.img ${FatSeeds}/fat12.img)

  set(PartitionCorpus ${CMAKE_CURRENT_BINARY_DIR}/PartitionFuzzCorpus)
  file(MAKE_DIRECTORY ${PartitionCorpus})
  add_test(NAME PartitionFuzzSmoke
    COMMAND PartitionFuzz -runs=100000 -seed=1 -max_len=65536 ${PartitionCorpus} ${PartitionSeeds})
  set_tests_properties(PartitionFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
