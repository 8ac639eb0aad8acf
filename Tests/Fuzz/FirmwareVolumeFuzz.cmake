# The firmware volume reader under libFuzzer with AddressSanitizer, with a smoke run that starts
# from small volumes made by fvtool (FirmwareVolumeFuzzSeeds).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(FirmwareVolumeFuzz ${CMAKE_CURRENT_LIST_DIR}/FirmwareVolumeFuzz.cpp
                 ${CMAKE_SOURCE_DIR}/Emulator/FirmwareVolume/FirmwareVolumeImage.cpp)
  target_include_directories(FirmwareVolumeFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(FirmwareVolumeFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(FirmwareVolumeFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(FirmwareVolumeFuzz PRIVATE -fsanitize=fuzzer,address)
  set(FirmwareVolumeCorpus ${CMAKE_CURRENT_BINARY_DIR}/FirmwareVolumeFuzzCorpus)
  file(MAKE_DIRECTORY ${FirmwareVolumeCorpus})
  add_test(NAME FirmwareVolumeFuzzSmoke
    COMMAND FirmwareVolumeFuzz -runs=200000 -seed=1 -max_len=4096 ${FirmwareVolumeCorpus}
            ${CMAKE_CURRENT_LIST_DIR}/FirmwareVolumeFuzzSeeds)
  set_tests_properties(FirmwareVolumeFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
