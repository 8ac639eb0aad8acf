# The efi build of this tree, made inside the host build (efi/, configured as the efi preset):
# its PE32+ images are those of the emulator's PE mode (emu run --pe, the "pe." copies of the
# end-to-end tests) and the boot files on the default machine's disks. Ninja rebuilds only what
# changed, so the step is cheap after the first build.
include(ExternalProject)
set(EFI_BUILD_DIR ${CMAKE_BINARY_DIR}/efi)
set(EFI_IMAGE_DIR ${EFI_BUILD_DIR}/Images)
ExternalProject_Add(EfiImages
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${EFI_BUILD_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/EfiToolchain.cmake -DFIRMWARE_TARGET=efi
             -DCMAKE_BUILD_TYPE=MinSizeRel
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${EFI_BUILD_DIR} -j 4
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${EFI_IMAGE_DIR}/BootStub.efi ${EFI_IMAGE_DIR}/OptionsEcho.efi ${EFI_IMAGE_DIR}/CoreTestImage.efi
                   ${EFI_IMAGE_DIR}/GeometryProbe.efi ${EFI_IMAGE_DIR}/Almanac.efi ${EFI_IMAGE_DIR}/PlatformSetup.efi
                   ${EFI_IMAGE_DIR}/DeviceSetup.efi ${EFI_IMAGE_DIR}/PlatformBoot.efi ${EFI_IMAGE_DIR}/Foyer.efi
  USES_TERMINAL_BUILD ON)
