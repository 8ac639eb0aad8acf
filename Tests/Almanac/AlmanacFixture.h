// Test fixture that builds database images with the generator, checks that the decoder
// round-trips them, and starts Almanac on a fresh test firmware.
#pragma once
#include "AlmanacFirmware.h"

#include <HostCpuFixture.h>
#include <PcdDatabase.h>
#include <gtest/gtest.h>

#include <Protocol/GetPcdInfo.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PiPcd.h>

// Encodes Text; the images must decode and re-encode (also through the description text) to the
// same bytes.
void BuildDatabase(const std::string &Text, PcdDatabase::Encoded &Result);

// A GUID in the test descriptions, as bytes for the driver.
EFI_GUID GuidOf(const char *Text);

class AlmanacTest : public ::testing::Test {
 protected:
  // Builds Text and places its images where the driver finds them.
  void Load(const std::string &Text);
  // Load, start the driver and bind the four interfaces.
  void Start(const std::string &Text);
  void BindProtocols();
  // Runs Body, which must halt on a failed assertion, and returns the assertion text. The halt
  // may have stopped the driver while it held its lock; the lock is released again so that
  // the test can look at the database afterwards.
  std::string HaltOf(const std::function<void()> &Body);
  UINTN T(const std::string &Name) const { return Db.TokenNumbers.at(Name); }

  HostCpuFixture Cpu;
  AlmanacFirmware Firmware;
  PcdDatabase::Encoded Db;
  PCD_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *PiPcd = nullptr;
  GET_PCD_INFO_PROTOCOL *Info = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo = nullptr;
};

// The database most tests run on: every storage kind and datum size in both parts.
extern const char *const kTestDatabase;
