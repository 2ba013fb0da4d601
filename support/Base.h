// Base types of the module, laid out as the UEFI and PI specifications define
// them for IA32. The module is freestanding: this header includes nothing, so
// it builds in the image's compiler mode, which has no C or C++ library.
//
// Both compilers must agree on every record: 64-bit fields are 8-byte aligned
// inside records (as on the firmware's own IA32 ABI), which the 32-bit Linux
// ABI of the host build would not do by itself. The aligned attribute on the
// typedef makes them agree; records assert their offsets.
#pragma once

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef signed short INT16;
typedef unsigned int UINT32;
typedef signed int INT32;
typedef unsigned long long UINT64 __attribute__((aligned(8)));
typedef signed long long INT64 __attribute__((aligned(8)));
typedef unsigned int UINTN;
typedef signed int INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(void *) == 4, "the module is 32-bit code");
static_assert(sizeof(UINTN) == sizeof(void *), "UINTN is pointer-sized");
static_assert(sizeof(UINT64) == 8 && alignof(UINT64) == 8, "UINT64 is naturally aligned");

// The platform's calling convention on IA32: arguments on the stack, caller
// cleans up, result in EAX (EDX:EAX for 64-bit values).
#define EFIAPI __attribute__((cdecl))

typedef UINTN EFI_STATUS;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT32 EFI_BOOT_MODE;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = 0x80000001u;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002u;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003u;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = 0x80000004u;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x80000005u;
constexpr EFI_STATUS EFI_NOT_READY = 0x80000006u;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007u;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x80000009u;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = 0x8000000Au;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000Eu;
constexpr EFI_STATUS EFI_ALREADY_STARTED = 0x80000014u;
constexpr EFI_STATUS EFI_ABORTED = 0x80000015u;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = 0x8000001Au;
// Warnings: positive values, which pass as success wherever errors are told by sign.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

// True for error statuses (top bit set); warnings and EFI_SUCCESS are not errors.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return static_cast<INTN>(Status) < 0; }

// Stored form: a 32-bit, two 16-bit and eight 8-bit fields, the first three little-endian.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;
constexpr EFI_BOOT_MODE BOOT_ON_FLASH_UPDATE = 0x12;

// Builds a four-character record signature compared as one little-endian word.
constexpr UINT32 SignatureOf(char A, char B, char C, char D) {
  return static_cast<UINT32>(static_cast<UINT8>(A)) | (static_cast<UINT32>(static_cast<UINT8>(B)) << 8) |
         (static_cast<UINT32>(static_cast<UINT8>(C)) << 16) | (static_cast<UINT32>(static_cast<UINT8>(D)) << 24);
}

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
