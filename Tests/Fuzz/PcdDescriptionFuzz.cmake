# The database description that pcdgen reads, with its writer and encoder.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARGET PcdDatabaseGenerator)
  set(PcdSources ${CMAKE_SOURCE_DIR}/Tools/PcdDatabase)
  add_fuzzer(PcdDescriptionFuzz
             SOURCES ${PcdSources}/Description.cpp ${PcdSources}/Encoder.cpp ${PcdSources}/Decoder.cpp
             INCLUDES ${PcdSources}
             SEEDS PcdDescriptionFuzzSeeds RUNS 20000 MAX_LEN 8192)
endif()
