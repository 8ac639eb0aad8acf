# The PE32+ loader's part that handles the file: header checks, section mapping and base
# relocations, into host memory (nothing is executed). Seeds: small images of the efi build, cut
# short and edited.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_fuzzer(PeImageFuzz SOURCES ${CMAKE_SOURCE_DIR}/Emulator/Pe/PeLayout.cpp
             INCLUDES ${CMAKE_SOURCE_DIR}/Emulator/Core
             SEEDS PeImageFuzzSeeds RUNS 50000 MAX_LEN 16384)
endif()
