# The firmware's HII walks (packages of a list, opcodes of a forms package, form-set fields)
# under libFuzzer with AddressSanitizer. The walk's source is compiled into the fuzzer so that
# coverage instrumentation reaches it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(HiiWalkFuzz
    ${CMAKE_CURRENT_LIST_DIR}/HiiWalkFuzz.cpp
    ${CMAKE_SOURCE_DIR}/Library/UefiHiiLib/HiiPackageWalk.cpp)
  target_include_directories(HiiWalkFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(HiiWalkFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(HiiWalkFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(HiiWalkFuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(HiiWalkFuzz PRIVATE BaseMemoryLib BaseLib DebugLib CpuAccessLib)
  # Smoke run: the HII package reader's seeds (exported package lists) plus mutations; new
  # inputs go to a corpus in the build tree.
  set(HiiWalkCorpus ${CMAKE_CURRENT_BINARY_DIR}/HiiWalkFuzzCorpus)
  file(MAKE_DIRECTORY ${HiiWalkCorpus})
  add_test(NAME HiiWalkFuzzSmoke
    COMMAND HiiWalkFuzz -runs=50000 -seed=1 -max_len=1024 ${HiiWalkCorpus} ${CMAKE_CURRENT_LIST_DIR}/HiiPackageFuzzSeeds)
  set_tests_properties(HiiWalkFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
