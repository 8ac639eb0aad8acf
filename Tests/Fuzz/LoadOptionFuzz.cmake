# The load-option variable validator, the building and comparing of options and the option
# variable names under libFuzzer with AddressSanitizer. Their source is compiled into the fuzzer
# so that coverage instrumentation reaches it; pool allocations go to the test boot services.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(LoadOptionFuzz
    ${CMAKE_CURRENT_LIST_DIR}/LoadOptionFuzz.cpp
    ${CMAKE_SOURCE_DIR}/Library/UefiBootManagerLib/BmLoadOption.cpp)
  target_include_directories(LoadOptionFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Include ${CMAKE_SOURCE_DIR}/Library/UefiBootManagerLib
                           ${CMAKE_SOURCE_DIR}/Tests/Support)
  target_compile_definitions(LoadOptionFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(LoadOptionFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(LoadOptionFuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(LoadOptionFuzz PRIVATE FakeBootServices UefiLib DevicePathLib BasePrintLib DebugLib UefiServicesTableLib
    MemoryAllocationLib BaseLib BaseMemoryLib CpuAccessLib)
  # Smoke run: the seeds plus a few thousand mutations; new inputs go to a corpus in the build
  # tree, never into the seed folder.
  set(LoadOptionCorpus ${CMAKE_CURRENT_BINARY_DIR}/LoadOptionFuzzCorpus)
  file(MAKE_DIRECTORY ${LoadOptionCorpus})
  add_test(NAME LoadOptionFuzzSmoke
    COMMAND LoadOptionFuzz -runs=50000 -seed=1 -max_len=512 ${LoadOptionCorpus} ${CMAKE_CURRENT_LIST_DIR}/LoadOptionFuzzSeeds)
  set_tests_properties(LoadOptionFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
