// The boot block's platform record: which interfaces the board's PPIs offer
// the modules when it boots from this flash (BOOT_PLATFORM_PI: only PI's
// load-file and read-only variable PPIs, the PI adapter serving the module;
// anything else, an erased block among it: the module's own PPIs). It lies in
// the key record's erase block, behind the record, so that the tool that
// writes the keys writes it too and no update touches it. The board reads it
// in place unless fw_cfg names the platform (capsule-board run and replay).
#pragma once

#include "platform-core/flash/FlashMap.h"
#include "support/Base.h"

constexpr UINT32 BOOT_PLATFORM_RECORD_SIGNATURE = SignatureOf('B', 'P', 'L', 'T');
constexpr UINT32 BOOT_PLATFORM_FRAMEWORK = 0;
constexpr UINT32 BOOT_PLATFORM_PI = 1;

// Half-way into the key record's block, well past the 524-byte key record.
constexpr UINT32 BOOT_PLATFORM_RECORD_OFFSET = FLASH_KEY_RECORD_OFFSET + FLASH_KEY_RECORD_SIZE / 2;
constexpr UINT32 BOOT_PLATFORM_RECORD_ADDRESS = FLASH_BASE_ADDRESS + BOOT_PLATFORM_RECORD_OFFSET;

struct BOOT_PLATFORM_RECORD {
  UINT32 Signature;  // BOOT_PLATFORM_RECORD_SIGNATURE
  UINT32 Platform;   // BOOT_PLATFORM_FRAMEWORK or BOOT_PLATFORM_PI
  UINT32 Check;      // ~Platform: a torn or stray write reads as no record
};
static_assert(OFFSET_OF(BOOT_PLATFORM_RECORD, Signature) == 0);
static_assert(OFFSET_OF(BOOT_PLATFORM_RECORD, Platform) == 4);
static_assert(OFFSET_OF(BOOT_PLATFORM_RECORD, Check) == 8);
static_assert(sizeof(BOOT_PLATFORM_RECORD) == 12);
static_assert(BOOT_PLATFORM_RECORD_OFFSET + sizeof(BOOT_PLATFORM_RECORD) <=
                  FLASH_KEY_RECORD_OFFSET + FLASH_KEY_RECORD_SIZE,
              "the platform record lies in the key record's block");

// True when Record says the platform is PI-only; false for a framework
// record, for erased bytes and for anything that does not hold.
constexpr bool BootPlatformIsPi(const BOOT_PLATFORM_RECORD &Record) {
  return Record.Signature == BOOT_PLATFORM_RECORD_SIGNATURE && Record.Platform == BOOT_PLATFORM_PI &&
         Record.Check == ~Record.Platform;
}

// The record for Pi.
constexpr BOOT_PLATFORM_RECORD BootPlatformRecordFor(bool Pi) {
  const UINT32 Platform = Pi ? BOOT_PLATFORM_PI : BOOT_PLATFORM_FRAMEWORK;
  return BOOT_PLATFORM_RECORD{BOOT_PLATFORM_RECORD_SIGNATURE, Platform, ~Platform};
}
