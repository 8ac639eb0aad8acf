# Helpers that give every firmware library and image the same compile and link rules in both
# builds. Firmware code is freestanding C++20: no exceptions, no RTTI, no C++ standard library,
# no thread-safe statics (there is one thread and no global constructors).

set(FIRMWARE_WARNINGS -Wall -Wextra -Werror)
set(FIRMWARE_CXX_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-strict-aliasing -fno-common -nostdinc++ ${FIRMWARE_WARNINGS}
  # Assertions print source paths relative to the top of the tree.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(FIRMWARE_TARGET STREQUAL "efi")
  set(FIRMWARE_DEFINES FIRMWARE_BUILD_EFI=1)
  # The Microsoft x64 ABI has no red zone; interrupts in firmware may use the stack below RSP.
  # Stack probes would call a __chkstk that firmware does not have.
  list(APPEND FIRMWARE_CXX_FLAGS -mno-red-zone -mno-stack-arg-probe -fno-asynchronous-unwind-tables
       -ffunction-sections -fdata-sections)
  # The toolchain's Generic system brings no per-configuration flags, so the optimisation is
  # chosen here, where no stale cache entry can drop it. The images ship as MinSizeRel and are
  # optimised for size: Scripts/check-images.sh holds Almanac.efi to 32 KiB and Foyer.efi to
  # 256 KiB.
  list(APPEND FIRMWARE_CXX_FLAGS $<$<CONFIG:MinSizeRel>:-Oz> $<$<CONFIG:Release,RelWithDebInfo>:-O2>
       $<$<CONFIG:RelWithDebInfo,Debug>:-g>)
else()
  set(FIRMWARE_DEFINES FIRMWARE_BUILD_HOST=1)
  # Every host image is a shared object with its own copy of the libraries and globals.
  list(APPEND FIRMWARE_CXX_FLAGS -fPIC -fvisibility=hidden -fvisibility-inlines-hidden)
endif()

set(HOST_SANITIZE_FLAGS "")
if(FIRMWARE_TARGET STREQUAL "host" AND FIRMWARE_SANITIZE)
  set(HOST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${HOST_SANITIZE_FLAGS})
  add_link_options(${HOST_SANITIZE_FLAGS})
endif()

# firmware_library(Name SOURCES ... [DEPENDS ...])
# A static library of firmware code, built with the firmware rules.
function(firmware_library Name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${Name} STATIC ${ARG_SOURCES})
  target_include_directories(${Name} PUBLIC ${CMAKE_SOURCE_DIR}/Include)
  target_compile_options(${Name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}>)
  target_compile_definitions(${Name} PUBLIC ${FIRMWARE_DEFINES})
  if(ARG_DEPENDS)
    target_link_libraries(${Name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# firmware_image(Name TYPE application|driver SOURCES ... LIBRARIES ...)
# efi build: a PE32+ image (subsystem 10 or 11) with base relocations, entry ImageEntryPoint;
# reproducible (/Brepro: the header time stamp is a hash of the image, not the link time); the
# linker's map file beside it (Name.map), from which the emulator names symbols in fault reports.
# host build: a shared object that the emulator's LoadImage opens with its own symbols; it
# exports only ImageEntryPoint and the CPU-access attach point.
function(firmware_image Name)
  cmake_parse_arguments(ARG "" "TYPE" "SOURCES;LIBRARIES" ${ARGN})
  if(FIRMWARE_TARGET STREQUAL "efi")
    add_executable(${Name} ${ARG_SOURCES})
    if(ARG_TYPE STREQUAL "application")
      set(Subsystem efi_application)
    else()
      set(Subsystem efi_boot_service_driver)
    endif()
    # All PE images land in one folder too, where the emulator's PE mode looks them up by name.
    set_target_properties(${Name} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Images
      LINK_FLAGS
      "/subsystem:${Subsystem} /entry:ImageEntryPoint /nodefaultlib /dynamicbase /opt:ref /opt:icf /debug:none /Brepro /map:${CMAKE_BINARY_DIR}/Images/${Name}.map")
    # Every image has the CPU-access layer, as every host image compiles in its host variant.
    target_link_libraries(${Name} PRIVATE CpuAccessLib)
  else()
    add_library(${Name} MODULE ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/HostImageSubsystem.cpp)
    if(ARG_TYPE STREQUAL "application")
      target_compile_definitions(${Name} PRIVATE FIRMWARE_IMAGE_SUBSYSTEM=10)
    else()
      target_compile_definitions(${Name} PRIVATE FIRMWARE_IMAGE_SUBSYSTEM=11)
    endif()
    # All host images land in one folder, where the emulator looks them up by name.
    set_target_properties(${Name} PROPERTIES PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Images)
    target_link_options(${Name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,-z,now)
    # --exclude-libs hides every archive symbol, HostCpuAttach included, so the host CPU-access
    # layer is compiled into the image itself; its archive copy is then never pulled in.
    target_sources(${Name} PRIVATE ${CMAKE_SOURCE_DIR}/Library/CpuAccessLib/CpuAccessHost.cpp)
    if(NOT FIRMWARE_SANITIZE)
      target_link_options(${Name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  target_include_directories(${Name} PRIVATE ${CMAKE_SOURCE_DIR}/Include)
  target_compile_options(${Name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}>)
  target_compile_definitions(${Name} PRIVATE ${FIRMWARE_DEFINES})
  target_link_libraries(${Name} PRIVATE ${ARG_LIBRARIES})
endfunction()

# host_test(Name SOURCES ... LIBRARIES ...)
# A GoogleTest binary of the host build; each test case is registered with CTest.
if(FIRMWARE_TARGET STREQUAL "host")
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# BOTH_IMAGE_MODES: the binary runs firmware images on the emulator; its tests are registered a
# second time, prefixed "pe.", to run with the efi build's PE32+ images (Tests/Support/ImageMode.h).
# TIMEOUT: seconds each test case may take (300 unless given).
function(host_test Name)
  cmake_parse_arguments(ARG "BOTH_IMAGE_MODES" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${Name} ${ARG_SOURCES})
  target_compile_options(${Name} PRIVATE ${FIRMWARE_WARNINGS})
  target_compile_definitions(${Name} PRIVATE ${FIRMWARE_DEFINES} EMU_PE_IMAGE_DIR="${EFI_IMAGE_DIR}")
  target_include_directories(${Name} PRIVATE ${CMAKE_SOURCE_DIR}/Include ${CMAKE_SOURCE_DIR}/Tests/Support)
  target_link_libraries(${Name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${Name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_BOTH_IMAGE_MODES)
    # The PE copies run the efi build's images, and the default machine's PE mode its volume.
    add_dependencies(${Name} EfiImages MachineFirmwareVolume)
    gtest_discover_tests(${Name} TEST_PREFIX "pe." DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "EMU_TEST_IMAGES=pe")
  endif()
endfunction()
