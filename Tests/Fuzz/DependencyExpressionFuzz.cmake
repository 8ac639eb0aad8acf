# The checker of driver files' dependency expressions, and the evaluation of what it accepts.
# Seeds: a program of each operator, BEFORE, AFTER and SOR forms.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_fuzzer(DependencyExpressionFuzz SOURCES ${CMAKE_SOURCE_DIR}/Emulator/FirmwareVolume/DependencyExpression.cpp
             SEEDS DependencyExpressionFuzzSeeds RUNS 100000 MAX_LEN 512)
endif()
