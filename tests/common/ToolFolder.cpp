/*
 * Gives each test its own directory and runs the programs in it through the shell. Every tool run
 * passes through Shell, which changes into the directory first, so file names in arguments are
 * relative to it, while Write and Read build full paths for the same files. SignedFolder builds on
 * this with a chain in which each step reads the files of the one before: key, volume, capsule,
 * layout.
 */
#include "common/ToolFolder.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tools_test {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string &Text) {
  std::string Quoted = "'";
  for (char C : Text) {
    Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Quoted + "'";
}

// The test name and process id keep parallel test processes apart; removing the directory first
// clears what a crashed run with the same id left behind.
void ToolFolder::SetUp() {
  const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  Dir_ = ::testing::TempDir() + "capsule-tool-" + Info->name() + "-" + std::to_string(getpid());
  std::filesystem::remove_all(Dir_);
  std::filesystem::create_directories(Dir_);
}

void ToolFolder::TearDown() { std::filesystem::remove_all(Dir_); }

void ToolFolder::Write(const std::string &Name, const Bytes &Data) const {
  std::ofstream(Path(Name), std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
}

Bytes ToolFolder::Read(const std::string &Name) const {
  std::ifstream In(Path(Name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool ToolFolder::Exists(const std::string &Name) const { return std::filesystem::exists(Path(Name)); }

void ToolFolder::Sparse(const std::string &Name, uint64_t Size) const {
  // truncate takes sizes past 2 GiB whatever the test's own file offsets are.
  ASSERT_EQ(Shell("truncate -s " + std::to_string(Size) + " " + Quote(Name)).Exit, 0);
}

// Command is quoted a second time as part of sh's single -c argument, so quotes already in it
// survive the outer shell.
ToolRun ToolFolder::Shell(const std::string &Command) const {
  return test_common::RunProgram("sh", "-c " + Quote("cd " + Quote(Dir_) + " && " + Command));
}

// This inner redirection overrides the /dev/null that RunProgram gives sh, and a relative Stdin is
// looked up in the folder.
ToolRun ToolFolder::Tool(const std::string &Arguments, const std::string &Stdin) const {
  return Shell(Quote(CAPSULE_TOOL_PATH) + " " + Arguments + " <" + Quote(Stdin));
}

ToolRun ToolFolder::PeiHost(const std::string &Arguments) const {
  return Shell(Quote(PEI_HOST_PATH) + " " + Arguments);
}

// The probe's mount vanishes with its namespace, but the directory full stays behind, and
// OnFullDisk needs it as its mount point.
bool ToolFolder::FullDiskMountable() {
  const ToolRun Probe = Shell("mkdir -p full && unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs full'");
  if (Probe.Exit != 0) {
    FullDiskWhy_ = "no tmpfs can be mounted here (root, or unshare -rm for a user, is needed): " + Probe.Err;
  }
  return Probe.Exit == 0;
}

// The results are collected inside the namespace because the tmpfs is gone once it ends, and they
// are written beside full/, where there is still room. cat is bound to fail when the disk fills,
// hence the true. If the mount or Setup fails, Command is skipped and status holds that failure's
// code. The returned Exit comes from the final comparison, so Command's own result must be read
// from status.
ToolRun ToolFolder::OnFullDisk(const std::string &Setup, const std::string &Command) const {
  return Shell("unshare -rm sh -c " + Quote("mount -t tmpfs -o size=256k tmpfs full && " + Setup +
                                            " && (cat /dev/zero >full/.filler 2>/dev/null; true) && " + Command +
                                            "; echo $? >status; find full -mindepth 1 ! -name .filler | sort >left; "
                                            "(cmp -s full/kept.bin kept.bin && echo same) >kept"));
}

// The null cipher leaves the private key unencrypted, so the tool needs no passphrase. BIO_free
// closes the file, which flushes it before a tool reads it.
std::unique_ptr<host::SigningKey> ToolFolder::MakeKey(const std::string &Name) const {
  std::unique_ptr<host::SigningKey> Key = host::SigningKey::Generate();
  BIO *Out = BIO_new_file(Path(Name + ".pem").c_str(), "w");
  EXPECT_EQ(PEM_write_bio_PrivateKey(Out, Key->Key(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  BIO_free(Out);
  const std::string Pem = Key->PublicPem();
  Write(Name + ".pub.pem", Bytes(Pem.begin(), Pem.end()));
  return Key;
}

// KeyName goes into the command unquoted and must be a plain shell word. EXPECT is used because
// ASSERT cannot return from a function with a value.
Bytes ToolFolder::SignedCapsule(const std::string &KeyName, const std::string &Name) {
  const ToolRun Volume = Tool("volume --out fv.bin");
  EXPECT_EQ(Volume.Exit, 0) << Volume.Err;
  const ToolRun Sign = Tool("sign --key " + KeyName + ".pem --out " + Quote(Name) + " fv.bin");
  EXPECT_EQ(Sign.Exit, 0) << Sign.Err;
  return Read(Name);
}

void SignedFolder::SetUp() {
  ToolFolder::SetUp();
  MakeKey("signer");
  SignedCapsule("signer", "capsule.bin");
  ASSERT_EQ(Tool("scatter capsule.bin --out layout.json").Exit, 0);
}

Bytes OpenSslSha256(const uint8_t *Data, size_t Length) {
  Bytes Digest(32);
  unsigned int Size = 0;
  EVP_Digest(Data, Length, Digest.data(), &Size, EVP_sha256(), nullptr);
  return Digest;
}

std::string HexOf(const Bytes &Data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text;
  for (uint8_t B : Data) {
    Text += kDigits[B >> 4];
    Text += kDigits[B & 15];
  }
  return Text;
}

::testing::AssertionResult RefusedWithOneLine(const ToolRun &Run) {
  if (Run.Exit != 2 || !Run.Out.empty() || !test_common::IsOneLine(Run.Err)) {
    return ::testing::AssertionFailure() << "exit " << Run.Exit << ", stdout \"" << Run.Out << "\", stderr \""
                                         << Run.Err << "\"";
  }
  // The message carries the error line, so it shows when a test expected no refusal.
  return ::testing::AssertionSuccess() << Run.Err;
}

}  // namespace tools_test
