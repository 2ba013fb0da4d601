#include "tools/capsule-board/FlashFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform-core/flash/FlashMap.h"
#include "tools/capsule-board/QemuRun.h"
#include "tools/common/InputFile.h"

namespace tools {

namespace {

const InputLimit kFlashLimit = {"flash image", FLASH_SIZE, FLASH_SIZE, "a board's flash is 4 MiB"};
const InputLimit kRomLimit = {"board ROM", FLASH_BOOT_BLOCK_SIZE, FLASH_BOOT_BLOCK_SIZE, "the boot block is 256 KiB"};
const InputLimit kSlotVolumeLimit = {"volume", 1, FLASH_SLOT_SIZE, "a slot holds 1 MiB"};

}  // namespace

bool ReadFlashFile(const std::string &Path, std::vector<uint8_t> *Image, std::string *Error) {
  return ReadInput(Path, kFlashLimit, Image, Error);
}

bool ReadBoardRom(std::vector<uint8_t> *Rom, std::string *Error) {
  return ReadInput(DefaultRom(), kRomLimit, Rom, Error);
}

bool ReadSlotVolume(const std::string &Path, std::vector<uint8_t> *Volume, std::string *Error) {
  return ReadInput(Path, kSlotVolumeLimit, Volume, Error);
}

bool WriteFlashFile(const std::string &Path, const std::vector<uint8_t> &Image, std::string *Error) {
  if (Path == "-") {
    if (std::fwrite(Image.data(), 1, Image.size(), stdout) != Image.size() || std::fflush(stdout) != 0) {
      *Error = std::string("cannot write standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  namespace fs = std::filesystem;
  const fs::path Target(Path);
  std::string Beside = (Target.parent_path() / ("." + Target.filename().string() + ".XXXXXX")).string();
  const int File = mkstemp(Beside.data());
  if (File < 0) {
    *Error = "cannot write '" + Path + "': " + std::strerror(errno);
    return false;
  }
  // A new file takes the mode any other output would (mkstemp's is 0600).
  const mode_t Mask = umask(0);
  umask(Mask);
  (void)fchmod(File, 0666 & ~Mask);
  size_t Done = 0;
  while (Done < Image.size()) {
    const ssize_t Wrote = write(File, Image.data() + Done, Image.size() - Done);
    if (Wrote <= 0) {
      break;
    }
    Done += static_cast<size_t>(Wrote);
  }
  const int Failed = Done == Image.size() ? 0 : errno != 0 ? errno : ENOSPC;
  const bool Synced = fsync(File) == 0;
  const bool Closed = close(File) == 0 && Synced;
  if (Failed != 0 || !Closed || std::rename(Beside.c_str(), Path.c_str()) != 0) {
    *Error = "cannot write '" + Path + "': " + std::strerror(Failed != 0 ? Failed : errno);
    unlink(Beside.c_str());
    return false;
  }
  return true;
}

}  // namespace tools
