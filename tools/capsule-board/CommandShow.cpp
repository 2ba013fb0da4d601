// capsule-board show FLASH [--json]: what a board's flash image holds, read
// without trusting any of it: the boot block and its keys' fingerprints,
// policy and platform record (framework when the place is erased), the
// variable store and its variables, each slot's volume (its FvLength,
// SHA-256 and whether the board takes it as valid), the active slot, and the
// damage the board could not recover from. Exit 0, 1 when the flash is
// damaged, 2 when it cannot be read or is not a flash this board made.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

#include "platform-core/flash/BootPlatformRecord.h"
#include "platform-core/flash/FlashMap.h"
#include "tools/capsule-board/FlashFiles.h"
#include "tools/capsule-board/FlashReport.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/Fingerprint.h"

namespace {

using Json = nlohmann::ordered_json;
using tools::Hex;

// Pads to six upper-case digits, so 0x1000 comes out as "0x001000". The width is a minimum: an
// offset above 0xFFFFFF takes up to eight digits, which still fits Text with its terminator.
std::string HexOffset(uint32_t Offset) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%06X", Offset);
  return Text;
}

// Offsets and sizes stay plain numbers here, and a value the report lacks becomes null, so its key
// is still present for a consumer to test. The notes and a slot's reason for not being valid are
// left to PrintText.
Json ReportJson(const tools::FlashReport &R) {
  // Started as arrays because a default-constructed Json is null: a flash with no damage must
  // print [] and not null.
  Json Variables = Json::array(), Slots = Json::array(), Keys = Json::array(), Damage = Json::array();
  for (const tools::FlashVariable &V : R.Variables) {
    Variables.push_back({{"name", V.Name}, {"guid", V.Guid}, {"size", V.Size}});
  }
  for (const tools::FlashSlot &S : R.Slots) {
    // The length and the hash hang on different tests: a slot that is not valid can still show the
    // FvLength that was read, but its volume_sha256 is null.
    Slots.push_back({{"name", S.Name},
                     {"offset", S.Offset},
                     {"size", S.Size},
                     {"fv_length", S.FvLength ? Json(*S.FvLength) : Json()},
                     {"volume_sha256", S.Valid ? Json(Hex(S.Sha256)) : Json()},
                     {"valid", S.Valid}});
  }
  for (const std::vector<uint8_t> &K : R.Keys) {
    Keys.push_back(Hex(K));
  }
  for (const std::string &D : R.Damage) {
    Damage.push_back(D);
  }
  // nlohmann builds an object from a braced list when each element is a pair that starts with a
  // string; an element of another shape would turn the whole list into an array.
  return {{"size", R.Size},
          {"boot_block", {{"offset", FLASH_BOOT_BLOCK_OFFSET}, {"size", FLASH_BOOT_BLOCK_SIZE}}},
          {"store", {{"offset", FLASH_STORE_OFFSET}, {"size", FLASH_STORE_SIZE}, {"variables", Variables}}},
          {"slots", Slots},
          {"active_slot", R.ActiveSlot ? Json(*R.ActiveSlot) : Json()},
          {"keys", Keys},
          {"primary_only", R.PrimaryOnly ? Json(*R.PrimaryOnly) : Json()},
          {"platform", R.PiPlatform ? "pi" : "framework"},
          {"damage", Damage}};
}

void PrintText(const tools::FlashReport &R) {
  std::cout << "flash: " << R.Size << " bytes\n";
  std::cout << "boot block: " << HexOffset(FLASH_BOOT_BLOCK_OFFSET) << ", " << FLASH_BOOT_BLOCK_SIZE / 1024
            << " KiB; key record at " << HexOffset(FLASH_KEY_RECORD_OFFSET) << "\n";
  for (size_t I = 0; I < R.Keys.size(); I++) {
    std::cout << "  key " << I << ": SHA-256 of the modulus " << Hex(R.Keys[I]) << "\n";
  }
  // The outer test asks whether a policy was found, the inner one what it says: a policy of false
  // prints 0, and no policy prints no line.
  if (R.PrimaryOnly) {
    std::cout << "  key policy: PrimaryKeyOnly " << (*R.PrimaryOnly ? 1 : 0) << "\n";
  }
  if (R.PiPlatform) {
    std::cout << "  platform: pi (platform record at " << HexOffset(BOOT_PLATFORM_RECORD_OFFSET) << ")\n";
  } else {
    std::cout << "  platform: framework (no platform record says pi)\n";
  }
  std::cout << "store: " << HexOffset(FLASH_STORE_OFFSET) << ", " << FLASH_STORE_SIZE / 1024 << " KiB; "
            << R.Variables.size() << " variable(s)\n";
  for (const tools::FlashVariable &V : R.Variables) {
    std::cout << "  " << V.Name << " {" << V.Guid << "}: " << V.Size << " bytes\n";
  }
  for (const tools::FlashSlot &S : R.Slots) {
    std::cout << "slot " << S.Name << ": " << HexOffset(S.Offset) << ", " << S.Size / 1024 << " KiB; ";
    // Reading *S.FvLength relies on the report setting a length for each slot it marks valid; the
    // JSON form tests the length itself.
    if (S.Valid) {
      std::cout << "valid, FvLength " << *S.FvLength << ", SHA-256 " << Hex(S.Sha256) << "\n";
    } else {
      std::cout << "not valid: " << S.Why << "\n";
    }
  }
  std::cout << "active slot: " << (R.ActiveSlot ? *R.ActiveSlot : std::string("none")) << "\n";
  for (const std::string &N : R.Notes) {
    std::cout << "note: " << N << "\n";
  }
  for (const std::string &D : R.Damage) {
    std::cout << "damage: " << D << "\n";
  }
}

// The two reads are chained, so the image is parsed only once the file has been read, and Error
// holds the reason of the one that failed. Damage is looked at after printing: a damaged flash
// still gets its full report, then exit 1. Notes do not change the exit value.
int RunShow(const std::string &Path, bool AsJson) {
  std::vector<uint8_t> Image;
  tools::FlashReport Report;
  std::string Error;
  if (!tools::ReadFlashFile(Path, &Image, &Error) || !tools::ReadFlashImage(std::move(Image), &Report, &Error)) {
    std::fprintf(stderr, "capsule-board show: %s\n", Error.c_str());
    return 2;
  }
  if (AsJson) {
    std::cout << ReportJson(Report).dump() << "\n";
  } else {
    PrintText(Report);
  }
  // Flushed first so that the report comes before the damage line when both streams go to the same
  // terminal.
  std::cout.flush();
  if (!Report.Damage.empty()) {
    // Names the first damage as a one-line reason; the report above lists them all.
    std::fprintf(stderr, "capsule-board show: the flash is damaged: %s\n", Report.Damage.front().c_str());
    return 1;
  }
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Show = App.add_subcommand(
      "show",
      "Show what a board's flash image holds, trusting none of it: the boot block's keys, policy and platform\n"
      "(pi or framework, the interfaces the board offers the module; framework when it records none), the\n"
      "variable store's variables, each slot's volume, the active slot and any damage the board could not\n"
      "recover from (exit 1 when there is some).");
  // Static because CLI11 keeps references to both and the callback runs after this lambda has
  // returned; locals would be gone by then.
  static std::string Path;
  static bool AsJson = false;
  Show->add_option("FLASH", Path, "the flash image; - reads standard input")
      ->type_name("FILE")
      ->required()
      ->check(tools::NonEmptyPath("file"));
  Show->add_flag("--json", AsJson, "print one JSON object");
  // The exit value leaves through the exception, 0 included, so nothing after the callback runs as
  // if parsing had simply ended.
  Show->callback([] { throw CLI::RuntimeError(RunShow(Path, AsJson)); });
});

}  // namespace
