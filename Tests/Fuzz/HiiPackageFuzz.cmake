# HII package reader (package lists, string blocks, SCSU, forms opcodes) under libFuzzer with
# AddressSanitizer. The reader and the device-path checker it uses are compiled into the fuzzer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(HiiPackageFuzz
    ${CMAKE_CURRENT_LIST_DIR}/HiiPackageFuzz.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/Hii/HiiPackageReader.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/DevicePath/DevicePathReader.cpp)
  target_include_directories(HiiPackageFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(HiiPackageFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(HiiPackageFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(HiiPackageFuzz PRIVATE -fsanitize=fuzzer,address)
  # Smoke run: the seeds plus a bounded number of mutations; new inputs go to the build tree.
  set(HiiPackageCorpus ${CMAKE_CURRENT_BINARY_DIR}/HiiPackageFuzzCorpus)
  file(MAKE_DIRECTORY ${HiiPackageCorpus})
  add_test(NAME HiiPackageFuzzSmoke
    COMMAND HiiPackageFuzz -runs=20000 -seed=1 -max_len=1024 ${HiiPackageCorpus} ${CMAKE_CURRENT_LIST_DIR}/HiiPackageFuzzSeeds)
  set_tests_properties(HiiPackageFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
