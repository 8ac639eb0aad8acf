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

# The configuration-string parsers of the routing protocol, on one platform with the HII
# protocols installed. The routing sources are compiled in; the core is linked as built.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARGET EmulatorCore)
  add_executable(HiiConfigStringFuzz
    ${CMAKE_CURRENT_LIST_DIR}/HiiPackageFuzzConfig.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/Hii/ConfigRouting.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/Hii/HiiDatabase.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/Hii/HiiString.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/Hii/HiiService.cpp
    ${CMAKE_SOURCE_DIR}/Emulator/Hii/HiiPackageReader.cpp)
  target_include_directories(HiiConfigStringFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(HiiConfigStringFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(HiiConfigStringFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(HiiConfigStringFuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(HiiConfigStringFuzz PRIVATE EmulatorCore EmulatorDevicePathText)
  set(HiiConfigCorpus ${CMAKE_CURRENT_BINARY_DIR}/HiiConfigStringFuzzCorpus)
  file(MAKE_DIRECTORY ${HiiConfigCorpus})
  add_test(NAME HiiConfigStringFuzzSmoke
    COMMAND HiiConfigStringFuzz -runs=20000 -seed=1 -max_len=512 ${HiiConfigCorpus}
            ${CMAKE_CURRENT_LIST_DIR}/HiiPackageFuzzConfigSeeds)
  set_tests_properties(HiiConfigStringFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
