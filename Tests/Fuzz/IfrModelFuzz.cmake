# The form browser's IFR model and the string blocks of HII string packages.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_fuzzer(IfrModelFuzz SOURCES ${CMAKE_SOURCE_DIR}/Emulator/Browser/IfrParser.cpp
             ${CMAKE_SOURCE_DIR}/Emulator/Browser/Expression.cpp
             SEEDS IfrModelFuzzSeeds RUNS 50000 MAX_LEN 4096)
  add_fuzzer(StringBlocksFuzz SOURCES ${CMAKE_SOURCE_DIR}/Emulator/Hii/HiiPackageReader.cpp
             ${CMAKE_SOURCE_DIR}/Emulator/DevicePath/DevicePathReader.cpp
             SEEDS StringBlocksFuzzSeeds RUNS 50000 MAX_LEN 4096)
endif()
