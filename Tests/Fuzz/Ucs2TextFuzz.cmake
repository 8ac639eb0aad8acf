# The host-text conversion (Core/Ucs2Text.h) under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, with a smoke run.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(Ucs2TextFuzz ${CMAKE_CURRENT_LIST_DIR}/Ucs2TextFuzz.cpp)
  target_include_directories(Ucs2TextFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_options(Ucs2TextFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(Ucs2TextFuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  set(Ucs2TextCorpus ${CMAKE_CURRENT_BINARY_DIR}/Ucs2TextFuzzCorpus)
  file(MAKE_DIRECTORY ${Ucs2TextCorpus})
  add_test(NAME Ucs2TextFuzzSmoke COMMAND Ucs2TextFuzz -runs=200000 -seed=1 -max_len=256 ${Ucs2TextCorpus})
  set_tests_properties(Ucs2TextFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
