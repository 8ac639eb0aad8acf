# The key-script parser under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer.
# The parser and the UTF-8 decoder it uses are compiled into the fuzzer so that coverage
# instrumentation reaches them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ConsoleSources ${CMAKE_SOURCE_DIR}/Emulator/Console)
  add_executable(KeyScriptFuzz ${CMAKE_CURRENT_LIST_DIR}/KeyScriptFuzz.cpp ${ConsoleSources}/KeyScript.cpp
    ${ConsoleSources}/Screen.cpp)
  target_include_directories(KeyScriptFuzz PRIVATE ${CMAKE_SOURCE_DIR}/Emulator ${CMAKE_SOURCE_DIR}/Include)
  target_compile_definitions(KeyScriptFuzz PRIVATE ${FIRMWARE_DEFINES})
  target_compile_options(KeyScriptFuzz PRIVATE ${FIRMWARE_WARNINGS} -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(KeyScriptFuzz PRIVATE -fsanitize=fuzzer,address,undefined)

  # Smoke run: the seeds plus a few tens of thousands of mutations; new inputs go to a corpus in
  # the build tree, never into the seed folder.
  set(KeyScriptCorpus ${CMAKE_CURRENT_BINARY_DIR}/KeyScriptFuzzCorpus)
  file(MAKE_DIRECTORY ${KeyScriptCorpus})
  add_test(NAME KeyScriptFuzzSmoke
    COMMAND KeyScriptFuzz -runs=50000 -seed=1 -max_len=4096 -timeout=10 ${KeyScriptCorpus}
            ${CMAKE_CURRENT_LIST_DIR}/KeyScriptFuzzSeeds)
  set_tests_properties(KeyScriptFuzzSmoke PROPERTIES TIMEOUT 300)
endif()
