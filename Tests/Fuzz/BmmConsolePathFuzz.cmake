# The maintenance manager's walks over console-variable paths (COM port UART nodes taken and
# written, COM terminal recognition, instance matching) under libFuzzer with the sanitizers. Its
# sources are compiled in so that coverage reaches them; the services they would call for
# strings and text are linked but not reached by the walks.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(BmmSources ${CMAKE_SOURCE_DIR}/Library/BootMaintenanceManagerUiLib)
  add_fuzzer(BmmConsolePathFuzz
             SOURCES ${BmmSources}/ConsoleOption.cpp ${BmmSources}/BootOption.cpp
             INCLUDES ${BmmSources} ${CMAKE_SOURCE_DIR}/Tests/Support
             LIBRARIES FakeBootServices MenuModuleLib UefiBootManagerLib UefiHiiLib UefiLib DevicePathLib PcdLib
                       BasePrintLib BaseLib BaseMemoryLib MemoryAllocationLib DebugLib UefiServicesTableLib CpuAccessLib
             SEEDS BmmConsolePathFuzzSeeds RUNS 50000 MAX_LEN 512)
endif()
