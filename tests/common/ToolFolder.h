// A scratch folder for driving capsule-tool and pei-host as programs: keys
// made by OpenSSL, files written and read back, and the tools run through the
// shell with their exit codes and output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ToolRun.h"
#include "host/scenario/CapsuleSigning.h"

namespace tools_test {

using Bytes = std::vector<uint8_t>;
using test_common::ToolRun;

// Single-quoted for the shell.
std::string Quote(const std::string &Text);

class ToolFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The path of Name inside the folder.
  std::string Path(const std::string &Name) const { return Dir_ + "/" + Name; }
  void Write(const std::string &Name, const Bytes &Data) const;
  Bytes Read(const std::string &Name) const;
  bool Exists(const std::string &Name) const;
  // A file of Size bytes that takes no room on disk (a sparse file).
  void Sparse(const std::string &Name, uint64_t Size) const;

  // capsule-tool with Arguments (already quoted), run in the folder.
  ToolRun Tool(const std::string &Arguments, const std::string &Stdin = "/dev/null") const;
  // pei-host likewise.
  ToolRun PeiHost(const std::string &Arguments) const;
  // A shell command line, run in the folder.
  ToolRun Shell(const std::string &Command) const;

  // Whether a tmpfs can be mounted in a mount namespace of the test's own
  // (root, or unshare -rm for a user), and why not when it cannot.
  bool FullDiskMountable();
  const std::string &FullDiskSkipReason() const { return FullDiskWhy_; }
  // Runs Command in such a namespace, with a 256 KiB tmpfs at the folder's
  // full/ filled to its last byte once Setup ran; afterwards the folder's
  // "status" holds Command's exit code, "left" what lies in full/ (paths
  // from the folder, sorted), and "kept" says "same" when full/kept.bin is
  // the folder's kept.bin byte for byte.
  ToolRun OnFullDisk(const std::string &Setup, const std::string &Command) const;

  // A fresh RSA-2048 key (e = 65537) written as Name.pem (private, PKCS #8)
  // and Name.pub.pem (SubjectPublicKeyInfo).
  std::unique_ptr<host::SigningKey> MakeKey(const std::string &Name) const;

  // volume -> sign with Key: the folder's fv.bin and the capsule Name.
  Bytes SignedCapsule(const std::string &KeyName, const std::string &Name);

 private:
  std::string Dir_;
  std::string FullDiskWhy_;
};

// A folder holding a key pair signer.pem and signer.pub.pem, the volume fv.bin,
// capsule.bin signed with the key, and layout.json scattering it.
class SignedFolder : public ToolFolder {
 protected:
  void SetUp() override;
};

// SHA-256 by OpenSSL.
Bytes OpenSslSha256(const uint8_t *Data, size_t Length);
std::string HexOf(const Bytes &Data);

// True when Run failed as unusable input: exit 2, nothing on standard output,
// one line on standard error.
::testing::AssertionResult RefusedWithOneLine(const ToolRun &Run);

}  // namespace tools_test
