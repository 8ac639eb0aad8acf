// The advisory lock that gives one process at a time the right to use a store file: `emu run`
// holds it for the whole run, each store command for the command. The lock lives on
// "<store>.lock" beside the store (the store file itself is replaced when it is compacted, so it
// cannot carry the lock); the holder writes its process id and purpose into it, so that a
// refused process can say who holds the store.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Emulator {

class StoreLock {
 public:
  // Takes the lock of the store File for Purpose (e.g. "emu run"), trying for up to WaitMs
  // milliseconds while another process holds it. nullptr and Error when the lock is held
  // (naming the holder) or the lock file cannot be opened (Unavailable is then true: nobody can
  // write in that folder through this path).
  static std::unique_ptr<StoreLock> Acquire(const std::filesystem::path &File, const std::string &Purpose, int WaitMs,
                                            std::string &Error, bool &Unavailable);
  ~StoreLock();
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;

 private:
  explicit StoreLock(int Descriptor) : mDescriptor(Descriptor) {}
  int mDescriptor;
};

}  // namespace Emulator
