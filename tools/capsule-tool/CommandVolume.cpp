// capsule-tool volume --out FV [--size BYTES] [--payload FILE]: writes a PI
// firmware volume ready to sign: an FFS2 volume (header with its checksum and
// a block map of 4 KiB blocks) holding the payload as one raw file, the rest
// free space. Without a payload the file holds a sample text. The volume
// appears whole or not at all ("-": standard output, the summary line then on
// standard error).
#include <iostream>
#include <string>
#include <vector>

#include "host/firmware/FirmwareVolume.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/OutputFile.h"

namespace {

// The volume header with one block-map entry and its terminator; the file
// starts right behind it.
constexpr uint64_t kVolumeOverhead = host::kFvHeaderSize + 16;
constexpr uint64_t kDefaultVolumeBytes = 0x10000;
constexpr uint64_t kMaxVolumeBytes =
    tools::kMaxCapsuleBytes - host::kFvBlockSize;  // whole blocks, and the trailer fits

// 5F3C9A12-7B64-4E08-A1D9-2C6E8B4F7031: the name of the payload's file.
const EFI_GUID kPayloadFileGuid = {0x5F3C9A12, 0x7B64, 0x4E08, {0xA1, 0xD9, 0x2C, 0x6E, 0x8B, 0x4F, 0x70, 0x31}};

std::vector<uint8_t> SamplePayload() {
  const std::string Line = "capsule-tool sample payload: a firmware volume to sign and gather\n";
  std::vector<uint8_t> Bytes;
  while (Bytes.size() + Line.size() <= 4096) {
    Bytes.insert(Bytes.end(), Line.begin(), Line.end());
  }
  return Bytes;
}

uint64_t WholeBlocks(uint64_t Bytes) {
  return (Bytes + host::kFvBlockSize - 1) / host::kFvBlockSize * host::kFvBlockSize;
}

int RunVolume(const std::string &OutPath, const std::string &SizeText, bool SizeGiven, bool PayloadGiven,
              const std::string &PayloadPath) {
  uint64_t Size = 0;
  const std::string SizeRange =
      " is not a whole number of 4096-byte blocks from 4096 to " + std::to_string(kMaxVolumeBytes);
  if (SizeGiven && !tools::ParseUnsigned(SizeText, &Size)) {
    return tools::Refuse("volume", "--size " + SizeText + SizeRange);
  }
  std::vector<uint8_t> Payload;
  std::string Error;
  if (!PayloadGiven) {
    Payload = SamplePayload();
  } else if (!tools::ReadInput(PayloadPath, tools::kPayloadLimit, &Payload, &Error)) {
    return tools::Refuse("volume", Error);
  }
  const uint64_t Needed = WholeBlocks(kVolumeOverhead + host::kFfsFileHeaderSize + Payload.size());
  if (!SizeGiven) {
    Size = Needed > kDefaultVolumeBytes ? Needed : kDefaultVolumeBytes;
  } else if (Size == 0 || Size % host::kFvBlockSize != 0 || Size > kMaxVolumeBytes) {
    return tools::Refuse("volume", "--size " + SizeText + SizeRange);
  } else if (Size < Needed) {
    return tools::Refuse("volume", "--size " + SizeText + " cannot hold the payload's file: it takes " +
                                       std::to_string(Needed) + " bytes");
  }
  std::vector<uint8_t> Volume;
  if (!host::BuildVolume({{host::BuildFfsFile(kPayloadFileGuid, host::kFvFileTypeRaw, Payload), 8}},
                         static_cast<uint32_t>(Size), &Volume, &Error)) {
    return tools::Refuse("volume", Error);
  }
  if (!tools::WriteOutput(OutPath, Volume, &Error)) {
    return tools::Refuse("volume", Error);
  }
  (OutPath == "-" ? std::cerr : std::cout)
      << "volume: " << (OutPath == "-" ? std::string("standard output") : OutPath) << ", " << Volume.size()
      << " bytes, one raw file of " << Payload.size() << " payload bytes\n";
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Volume = App.add_subcommand("volume", "Write a PI firmware volume (FFS2) holding a payload, ready to sign");
  auto OutPath = std::make_shared<std::string>();
  auto Size = std::make_shared<std::string>();
  auto PayloadPath = std::make_shared<std::string>();
  Volume->add_option("--out", *OutPath, "the volume file to write; - writes standard output")
      ->type_name("FILE")
      ->required();
  auto *SizeOption = Volume
                         ->add_option("--size", *Size,
                                      "the volume's size in bytes (decimal or 0x hex), whole 4096-byte blocks "
                                      "(default: 64 KiB, or what the payload "
                                      "needs)")
                         ->type_name("BYTES");
  auto *PayloadOption = Volume
                            ->add_option("--payload", *PayloadPath,
                                         "the file to carry, as one raw file (default: a sample); - reads "
                                         "standard input")
                            ->type_name("FILE");
  Volume->callback([=] {
    tools::CheckOneStandardInput({*PayloadPath});
    throw CLI::RuntimeError(
        RunVolume(*OutPath, *Size, SizeOption->count() > 0, PayloadOption->count() > 0, *PayloadPath));
  });
});

}  // namespace
