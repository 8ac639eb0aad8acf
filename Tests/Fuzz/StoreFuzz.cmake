# The variable store's readers of outside bytes: the store file (snapshot and journal) and the
# efivarfs folders that `emu var import` reads.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(RuntimeSources ${CMAKE_SOURCE_DIR}/Emulator/Runtime)
  add_fuzzer(StoreFileFuzz SOURCES ${RuntimeSources}/VariableStore.cpp ${RuntimeSources}/StoreLock.cpp
             SEEDS StoreFileFuzzSeeds RUNS 50000 MAX_LEN 4096)
  add_fuzzer(EfiVarFsFuzz SOURCES ${RuntimeSources}/EfiVarFs.cpp ${RuntimeSources}/VariableStore.cpp ${RuntimeSources}/StoreLock.cpp
             SEEDS EfiVarFsFuzzSeeds RUNS 5000 MAX_LEN 2048)
endif()
