// PE32 (i386) images as the emulated platform and the tools use them: the
// platform core's decoder (platform-core/Pe32Image.h), which decides what is
// accepted, with what it learns kept in host types and each refusal worded as
// a one-line reason; and the export lookup of a loaded image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-core/Pe32Image.h"

namespace host {

constexpr uint16_t kPeMachineI386 = PE32_MACHINE_I386;
constexpr uint16_t kPe32Magic = PE32_MAGIC;
constexpr uint16_t kPeSubsystemEfiBootServiceDriver = PE32_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
constexpr uint32_t kPeSectionWritable = PE32_SECTION_WRITABLE;
constexpr uint32_t kPeSectionExecutable = PE32_SECTION_EXECUTABLE;

// Data-directory indices.
constexpr uint32_t kPeDirectoryExport = PE32_DIRECTORY_EXPORT;
constexpr uint32_t kPeDirectoryImport = PE32_DIRECTORY_IMPORT;
constexpr uint32_t kPeDirectoryBaseRelocation = PE32_DIRECTORY_BASE_RELOCATION;

struct PeDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

struct PeSection {
  std::string Name;
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t PointerToRawData = 0;
  uint32_t Characteristics = 0;
};

// What ParsePe32 learns from the headers. Every RVA and range in it has been
// checked against the file and against SizeOfImage.
struct PeInfo {
  uint16_t Machine = 0;
  uint16_t Characteristics = 0;
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t AddressOfEntryPoint = 0;
  uint32_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t NumberOfRvaAndSizes = 0;
  uint32_t ImageBaseOffset = 0;          // file offset of the ImageBase field
  std::vector<PeDirectory> Directories;  // NumberOfRvaAndSizes entries
  std::vector<PeSection> Sections;
  std::vector<uint32_t> HighLowRelocations;  // RVAs of the 32-bit words a load rebases
  bool InPlace = false;                      // Pe32FileLayoutIsMemoryLayout

  PeDirectory Directory(uint32_t Index) const {
    return Index < Directories.size() ? Directories[Index] : PeDirectory{};
  }
  // True when each section's bytes lie in the file where they lie in memory,
  // so that the file can run where it is (equal section and file alignment).
  bool FileLayoutIsMemoryLayout() const { return InPlace; }
};

// The one-line reason for a refusal of the core's decoder; File is the image
// it judged (section names are read from its table where the fault names one).
std::string Pe32FaultText(const PE32_REPORT &Report, const uint8_t *File, const PE32_HEADERS &Headers);

// Checks the image in File (Size bytes) as Pe32Parse does. False with a
// reason in *Error.
bool ParsePe32(const uint8_t *File, size_t Size, PeInfo *Info, std::string *Error);

// Loads File into Destination (DestinationSize bytes, at least SizeOfImage)
// as Pe32Load does: headers and sections copied, everything else zeroed, base
// relocations applied so that the image runs at LoadAddress, and the ImageBase
// field of the loaded headers set to LoadAddress. An image with imports, or
// one that must move but has no relocations, is refused.
bool LoadPe32(const uint8_t *File, size_t Size, uint8_t *Destination, size_t DestinationSize, uint32_t LoadAddress,
              PeInfo *Info, std::string *Error);

// Rebases the image lying in Image (Size bytes) where it is, for execution at
// NewAddress, as a firmware build does for an image that executes in place
// from flash (Pe32RebaseInPlace). The image's file layout must be its memory
// layout.
bool RebasePe32InPlace(uint8_t *Image, size_t Size, uint32_t NewAddress, PeInfo *Info, std::string *Error);

// The RVA of the export Name of an image loaded in memory at Loaded (its
// memory layout, SizeOfImage bytes, as LoadPe32 or RebasePe32InPlace leaves
// it). False with a reason when the export directory is malformed or the
// name is not exported.
bool FindPe32Export(const uint8_t *Loaded, const PeInfo &Info, const char *Name, uint32_t *Rva, std::string *Error);

// Every exported name of a loaded image, in the directory's order.
bool ListPe32Exports(const uint8_t *Loaded, const PeInfo &Info, std::vector<std::string> *Names, std::string *Error);

}  // namespace host
