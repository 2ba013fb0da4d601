// mkffs: wraps the module's PE32 image in a PEIM firmware file and, when asked,
// puts that file in a firmware volume with the image rebased to execute in
// place at the volume's address. Run by the build after the image is linked.
// Each output appears whole or not at all. Exit 0 when every output is
// written, 2 for an image it cannot use or an output it cannot write, with a
// one-line reason.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>

#include "host/firmware/DepexText.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/firmware/Guid.h"
#include "host/firmware/PeCoff.h"
#include "platform-core/MemoryMap.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/InputLimits.h"
#include "tools/common/OutputFile.h"

namespace {

// The tool's own version, changed by hand with its interface; it names no
// build, so that two builds of one source print the same.
constexpr const char *kVersion = "mkffs 0.1.0";

int Refuse(const std::string &Reason) {
  std::fprintf(stderr, "mkffs: %s\n", Reason.c_str());
  return 2;
}

// The image's size by section, for the build log and a report file: what
// the module costs in flash and in memory once shadowed.
std::string SizeReport(const std::string &EfiPath, size_t FileSize, const host::PeInfo &Info) {
  std::string Report = EfiPath + ": " + std::to_string(FileSize) + " bytes in flash, " +
                       std::to_string(Info.SizeOfImage) + " in memory;";
  for (const host::PeSection &S : Info.Sections) {
    Report += " " + S.Name + " " + std::to_string(S.VirtualSize);
    if (S.Characteristics & host::kPeSectionWritable) {
      Report += " (writable)";
    }
  }
  Report += "; " + std::to_string(Info.HighLowRelocations.size()) + " relocations\n";
  return Report;
}

// The firmware file's SHA-256 in lowercase hex, as sha256sum prints it; empty
// when OpenSSL cannot compute it.
std::string Sha256Hex(const std::vector<uint8_t> &Bytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  std::string Hex;
  for (unsigned int I = 0; I < Length; I++) {
    char Pair[3];
    std::snprintf(Pair, sizeof Pair, "%02x", Digest[I]);
    Hex += Pair;
  }
  return Hex;
}

struct FileOptions {
  std::string NameText;   // the file's GUID; empty: the capsule module's
  std::string DepexText;  // its dependency expression in words; empty: TRUE END
};

int Run(const std::string &EfiPath, const FileOptions &FileOpts, const std::string &FfsPath,
        const std::string &VolumePath, uint32_t Base, uint32_t VolumeSize, const std::string &ReportPath) {
  std::vector<uint8_t> Image;
  std::string Error;
  EFI_GUID Name = host::kCapsulePeiFileGuid;
  if (!FileOpts.NameText.empty() && !host::ParseGuid(FileOpts.NameText, &Name)) {
    return Refuse("--name \"" + FileOpts.NameText + "\" is not a GUID such as C6213DAA-AC88-4752-A028-C216FCF9EFED");
  }
  std::vector<uint8_t> Depex = {DEPEX_TRUE, DEPEX_END};
  if (!FileOpts.DepexText.empty() && !host::ParseDepexText(FileOpts.DepexText, &Depex, &Error)) {
    return Refuse("--depex: " + Error);
  }
  if (!tools::ReadInput(EfiPath, tools::kImageLimit, &Image, &Error)) {
    return Refuse(Error);
  }
  host::PeInfo Info;
  if (!host::ParsePe32(Image.data(), Image.size(), &Info, &Error)) {
    return Refuse(EfiPath + ": " + Error);
  }
  if (!Info.FileLayoutIsMemoryLayout()) {
    return Refuse(EfiPath + ": file layout differs from memory layout; it cannot execute in place");
  }
  const std::vector<uint8_t> File = host::BuildPeimFile(Name, Image, Depex);
  if (!ReportPath.empty()) {
    // The file is named without its folder: the build is reproducible, so two
    // builds of one commit, wherever they lie, print the same line.
    const std::string Digest = Sha256Hex(File);
    if (Digest.empty()) {
      std::fprintf(stderr, "mkffs: cannot compute the SHA-256 of %s\n", FfsPath.c_str());
      return 1;
    }
    const std::string Report =
        SizeReport(EfiPath, Image.size(), Info) +
        (FfsPath == "-" ? std::string("standard output") : std::filesystem::path(FfsPath).filename().string()) +
        " SHA-256 " + Digest + "\n";
    // Printed beside the file, unless the file is standard output; on
    // standard error when a firmware file or volume goes to standard output.
    if (ReportPath != "-") {
      std::fputs(Report.c_str(), FfsPath == "-" || VolumePath == "-" ? stderr : stdout);
    }
    if (!tools::WriteOutput(ReportPath, std::vector<uint8_t>(Report.begin(), Report.end()), &Error)) {
      return Refuse(Error);
    }
  }
  if (!tools::WriteOutput(FfsPath, File, &Error)) {
    return Refuse(Error);
  }
  if (VolumePath.empty()) {
    return 0;
  }
  std::vector<uint8_t> Volume;
  if (VolumeSize == 0) {
    const uint64_t Needed = host::VolumeSizeForModule(File.size());
    if (Needed > 0xFFFFF000u) {
      return Refuse(EfiPath + " is too large for a volume");
    }
    VolumeSize = static_cast<uint32_t>(Needed);
  }
  if (!host::BuildVolume({{File, host::kPe32DataAlignment}}, VolumeSize, &Volume, &Error) ||
      !host::RebaseVolumeForExecuteInPlace(&Volume, Base, &Error)) {
    return Refuse(Error);
  }
  if (!tools::WriteOutput(VolumePath, Volume, &Error)) {
    return Refuse(Error);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"mkffs: wraps a PE32 PEI module in a PEIM firmware file, and optionally in a firmware volume"};
  std::string EfiPath, FfsPath, VolumePath, ReportPath;
  FileOptions FileOpts;
  uint32_t Base = EMULATOR_FLASH_BASE;
  uint32_t VolumeSize = 0;
  App.set_version_flag("--version", kVersion, "Print the version and exit");
  App.add_option("IMAGE", EfiPath, "the PE32 image (.efi), at most 16 MiB; - reads standard input")
      ->type_name("FILE")
      ->required();
  App.add_option("--ffs", FfsPath, "the firmware file to write; - writes standard output")
      ->type_name("FILE")
      ->required();
  App.add_option("--name", FileOpts.NameText,
                 "the firmware file's GUID (default: the capsule module's, C6213DAA-AC88-4752-A028-C216FCF9EFED)")
      ->type_name("GUID");
  App.add_option("--depex", FileOpts.DepexText,
                 "its dependency expression, opcodes by name with each GUID after its opcode, e.g. "
                 "'PUSH B9E0ABFE-5979-4914-977F-6DEE78C278A6 AND ... END' (default: 'TRUE END')")
      ->type_name("EXPRESSION");
  App.add_option("--volume", VolumePath, "also write a firmware volume holding the file; - writes standard output")
      ->type_name("FILE");
  App.add_option("--base", Base, "the volume's address, for which the image is rebased")
      ->type_name("ADDRESS")
      ->default_str([] {
        char Text[16];
        std::snprintf(Text, sizeof(Text), "0x%08X", static_cast<unsigned>(EMULATOR_FLASH_BASE));
        return std::string(Text);
      }());
  App.add_option("--volume-size", VolumeSize,
                 "the volume's size, a multiple of 4096 (default: the smallest of at least 64 KiB that holds the file)")
      ->type_name("BYTES");
  App.add_option("--size-report", ReportPath,
                 "print the image's size by section and the firmware file's SHA-256, and write them to this file; - "
                 "writes them to standard output only")
      ->type_name("FILE");
  App.callback([&] {
    tools::CheckOneStandardOutput({FfsPath, VolumePath, ReportPath});
    throw CLI::RuntimeError(Run(EfiPath, FileOpts, FfsPath, VolumePath, Base, VolumeSize, ReportPath));
  });
  return tools::RunTool(App, argc, argv);
}
