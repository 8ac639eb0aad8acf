# The machine description (TOML) with the field checks of every device kind compiled in.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARGET EmulatorMachine)
  add_fuzzer(MachineFileFuzz
             SOURCES ${CMAKE_SOURCE_DIR}/Emulator/Machine/MachineDescription.cpp
                     ${CMAKE_SOURCE_DIR}/Emulator/Bus/BusKinds.cpp
                     ${CMAKE_SOURCE_DIR}/Emulator/Storage/StorageDeviceKinds.cpp
             LIBRARIES EmulatorMachine
             SEEDS MachineFileFuzzSeeds RUNS 20000 MAX_LEN 8192)
endif()
