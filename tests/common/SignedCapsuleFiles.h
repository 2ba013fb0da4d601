// Signed capsules and public keys as files, for the tests that hand them to
// pei-host as a user would: a small volume to sign, and a directory of its own
// per test for the files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/firmware/FirmwareVolume.h"
#include "host/scenario/CapsuleSigning.h"

namespace capsule_test {

// A firmware volume of three 4 KiB blocks holding one raw file: signed, the
// capsule takes three full pages and a short fourth one.
inline std::vector<uint8_t> SmallVolume() {
  const EFI_GUID Name = {0x5B1E7C3A, 0x9F20, 0x4D61, {0xB8, 0x47, 0x1C, 0x6E, 0x0A, 0x93, 0x2D, 0x55}};
  std::vector<uint8_t> Body(2 * host::kFvBlockSize);
  for (size_t I = 0; I < Body.size(); I++) {
    Body[I] = static_cast<uint8_t>(I * 13 + 1);
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE(host::BuildVolume({{host::BuildFfsFile(Name, host::kFvFileTypeRaw, Body), 8}}, 3 * host::kFvBlockSize,
                                &Volume, &Error))
      << Error;
  return Volume;
}

inline void WriteBytes(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

inline void WriteText(const std::filesystem::path &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

// A fixture with a fresh directory per test, removed afterwards, and on
// request two fresh keys and a capsule the first one signed.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() /
          ("capsule-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Writes Key's public half as PEM to Dir/Name and returns the path.
  std::string WritePublicKey(const std::string &Name, const host::SigningKey &Key) const {
    const std::filesystem::path Path = Dir / Name;
    WriteText(Path, Key.PublicPem());
    return Path.string();
  }

  // Signer and Other, their public halves in SignerPem and OtherPem, and
  // Capsule: SmallVolume() signed by Signer.
  void MakeSignedCapsule() {
    Signer = host::SigningKey::Generate();
    Other = host::SigningKey::Generate();
    ASSERT_NE(Signer, nullptr);
    ASSERT_NE(Other, nullptr);
    SignerPem = WritePublicKey("signer.pem", *Signer);
    OtherPem = WritePublicKey("other.pem", *Other);
    Capsule = host::SignCapsule(SmallVolume(), *Signer);
  }

  std::filesystem::path Dir;
  std::unique_ptr<host::SigningKey> Signer, Other;
  std::string SignerPem, OtherPem;
  std::vector<uint8_t> Capsule;
};

}  // namespace capsule_test
