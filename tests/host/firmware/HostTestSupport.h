// Shared by the host tests: the bytes of the image the build made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/firmware/FileBytes.h"
#include "host/platform/ModuleImage.h"

namespace host_test {

// The built CapsulePei.efi (empty, with a failure recorded, when unreadable).
inline std::vector<uint8_t> RealImage() {
  std::vector<uint8_t> File;
  std::string Error;
  EXPECT_TRUE(host::ReadFileBytes(host::DefaultImagePath(), &File, &Error)) << Error;
  return File;
}

}  // namespace host_test
