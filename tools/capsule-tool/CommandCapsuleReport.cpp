// capsule-tool inspect CAPSULE [--key PUB.pem ...] [--json]: what a capsule
// file holds, read without trusting any of it: the "CapD" header or none, the
// volume header's fields (checksum checked, block map, files), the trailer's
// GUIDs, the signer the trailer claims (the fingerprint of the modulus it
// records, which nothing checks), SHA-256 of the volume, and the verdict on
// the framing that CapsuleAuthenticate gives before it tries any key. Each
// --key is shown with its fingerprint, whether it is the claimed signer, and
// whether the module's CapsuleAuthenticate verifies the capsule with it as
// key 0. Exit 0 when the framing holds, 1 when it does not, 2 when the file
// or a key cannot be read.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/platform/Platform.h"
#include "tools/capsule-tool/CapsuleFraming.h"
#include "tools/capsule-tool/ModuleAuthenticate.h"
#include "tools/capsule-tool/ModuleDigest.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"

namespace {

// The fingerprint of the signer's modulus the trailer claims (least
// significant byte first, in the signature's byte order).
std::vector<uint8_t> ClaimedSignerFingerprint(const SIGNATURE_TRAILER &Trailer) {
  // Hashes the bytes in the order they are stored. RunInspect hashes each given key's
  // little-endian modulus with the same function, so the two fingerprints can be compared
  // directly.
  return tools::ModulusFingerprint(Trailer.SignerModulus, sizeof(Trailer.SignerModulus));
}

using Json = nlohmann::ordered_json;

// 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A: FFS3, for volumes with files over 16 MiB.
const EFI_GUID kFfs3FileSystemGuid = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
// Read as a little-endian word, so the first character, "_" (0x5F), is the lowest byte.
constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr size_t kMaxBlockMapEntries = 64;     // a header lists a few; more are not shown

// Copies instead of casting, so At may have any alignment. It checks no bounds: the caller must
// know that sizeof(T) bytes are there.
template <typename T>
T Read(const uint8_t *At) {
  T Value;
  std::memcpy(&Value, At, sizeof(T));
  return Value;
}

// Digits is a least width, not a limit: 0x48 with 4 digits prints as 0x0048, and a longer value
// prints whole. The longest text, 0x and 16 digits, fits the buffer with its end.
std::string HexNumber(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

const char *FileTypeName(uint8_t Type) {
  switch (Type) {
    case host::kFvFileTypeRaw:
      return "raw";
    case host::kFvFileTypePeim:
      return "PEIM";
    case 0x07:
      return "driver";
    case host::kFvFileTypePad:
      return "pad";
    default:
      return "other";
  }
}

// The volume header's fields that lie inside the Available bytes at Volume.
Json VolumeHeader(const uint8_t *Volume, uint64_t Available) {
  // Each field is judged by itself: one that ends beyond the available bytes becomes null, while
  // those before it are still shown. A file cut after 45 bytes of volume thus has a signature but
  // null attributes.
  Json V = Json::object();
  // End is the offset just past a field, so Has(40) covers the eight bytes from 32 to 39.
  auto Has = [&](uint64_t End) { return Available >= End; };
  V["zero_vector"] = Has(16) ? Json(std::all_of(Volume, Volume + 16, [](uint8_t B) { return B == 0; })) : Json();
  if (Has(32)) {
    const EFI_GUID Guid = Read<EFI_GUID>(Volume + 16);
    V["file_system_guid"] = host::GuidToString(Guid);
    V["file_system"] = host::SameGuid(Guid, host::kFfs2FileSystemGuid) ? "FFS2"
                       : host::SameGuid(Guid, kFfs3FileSystemGuid)     ? "FFS3"
                                                                       : "unknown";
  } else {
    V["file_system_guid"] = nullptr;
    V["file_system"] = nullptr;
  }
  V["fv_length"] = Has(40) ? Json(Read<uint64_t>(Volume + 32)) : Json();
  if (Has(44)) {
    const uint32_t Signature = Read<uint32_t>(Volume + 40);
    V["signature"] = Signature == kFvSignature ? std::string("_FVH") : HexNumber(Signature, 8);
  } else {
    V["signature"] = nullptr;
  }
  V["attributes"] = Has(48) ? Json(Read<uint32_t>(Volume + 44)) : Json();
  // A missing length counts as 0, which fails the checksum's conditions below and leaves the block
  // map empty.
  const uint16_t HeaderLength = Has(50) ? Read<uint16_t>(Volume + 48) : 0;
  V["header_length"] = Has(50) ? Json(HeaderLength) : Json();
  V["checksum"] = Has(52) ? Json(Read<uint16_t>(Volume + 50)) : Json();
  // The checksum holds when the header's 16-bit words add up to 0; it can be
  // judged only when the whole header is there.
  if (Has(52) && HeaderLength >= host::kFvHeaderSize && HeaderLength % 2 == 0 && Has(HeaderLength)) {
    // The sum is cut to 16 bits at each step: 0xFFFF and 0x0001 add up to 0. The even length keeps
    // the last word from reaching past the header.
    uint16_t Sum = 0;
    for (uint32_t I = 0; I < HeaderLength; I += 2) {
      Sum = static_cast<uint16_t>(Sum + Read<uint16_t>(Volume + I));
    }
    V["checksum_valid"] = Sum == 0;
  } else {
    V["checksum_valid"] = nullptr;
  }
  V["ext_header_offset"] = Has(54) ? Json(Read<uint16_t>(Volume + 52)) : Json();
  V["revision"] = Has(56) ? Json(Volume[55]) : Json();
  Json Map = Json::array();
  // The map may run neither past the header nor past the file, whichever ends first, so a false
  // HeaderLength cannot lead the reads outside the data.
  const uint64_t MapEnd = std::min<uint64_t>(Available, HeaderLength);
  for (uint64_t At = host::kFvHeaderSize; At + 8 <= MapEnd && Map.size() < kMaxBlockMapEntries; At += 8) {
    const uint32_t Blocks = Read<uint32_t>(Volume + At), Length = Read<uint32_t>(Volume + At + 4);
    // A pair of zeros ends the map; it is not listed.
    if (Blocks == 0 && Length == 0) {
      break;
    }
    Map.push_back({{"blocks", Blocks}, {"length", Length}});
  }
  V["block_map"] = Map;
  return V;
}

// The files of the FvLength bytes of volume, when they lie in the file and
// the volume walks cleanly.
void VolumeFiles(const uint8_t *Volume, uint64_t FvLength, Json *V) {
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  // A volume that does not parse costs only the file list. The rest of the report is still made,
  // and the framing verdict does not depend on this walk.
  if (!host::ParseVolume(Volume, static_cast<size_t>(FvLength), &Files, &Error)) {
    (*V)["files"] = nullptr;
    (*V)["files_error"] = Error;
    return;
  }
  Json List = Json::array();
  for (const host::FvFileInfo &F : Files) {
    List.push_back({{"name", host::GuidToString(F.Name)}, {"type", FileTypeName(F.Type)}, {"size", F.Size}});
  }
  (*V)["files"] = List;
}

// A key given to inspect: its name, fingerprint and the module's verdict.
struct ShownKey {
  std::string Name;
  // Hex text in the same form as the report's claimed_signer, so that the two compare as strings.
  std::string Fingerprint;
  // What CapsuleAuthenticate returned for this key alone.
  EFI_STATUS Status;
};

Json Inspect(const std::string &Path, const std::vector<uint8_t> &Capsule, const tools::CapsuleFraming &F,
             const std::vector<ShownKey> &Keys) {
  // Both outputs come from this one object. Its type keeps insertion order, so the order of the
  // assignments is the order of the printed JSON, and PrintReadable depends on the names used
  // here.
  Json Report;
  Report["file"] = Path;
  Report["size"] = Capsule.size();
  if (F.HasHeader && Capsule.size() >= 8) {
    const uint32_t CapsuleSize = Read<uint32_t>(Capsule.data() + 4);
    // CapsuleSize counts the bytes behind the 8-byte header: 4640 matches in a file of 4648 bytes.
    Report["capd_header"] = {{"capsule_size", CapsuleSize}, {"matches", CapsuleSize == Capsule.size() - 8}};
  } else {
    // Two different cases: a null header means there is none, while an object with a null size
    // means the signature is there but the file ends before 8 bytes.
    Report["capd_header"] = F.HasHeader ? Json({{"capsule_size", nullptr}, {"matches", false}}) : Json();
  }
  // For a header cut short the offset and VolumeBytes are both still 0, so no byte is read through
  // this pointer and the volume's fields come out null.
  const uint8_t *Volume = Capsule.data() + F.VolumeOffset;
  Json V = {{"offset", F.VolumeOffset}};
  V.update(VolumeHeader(Volume, F.VolumeBytes));
  // Looser than the framing: no trailer is needed, so an unsigned volume still gets its hash and
  // its file list.
  const bool WholeVolume = F.HasFvLength && F.FvLength <= F.VolumeBytes;
  V["sha256"] = WholeVolume ? Json(tools::Hex(tools::Sha256Of(Volume, static_cast<size_t>(F.FvLength)))) : Json();
  if (WholeVolume) {
    VolumeFiles(Volume, F.FvLength, &V);
  } else {
    V["files"] = nullptr;
    V["files_error"] = "FvLength runs past the end of the file";
  }
  Report["volume"] = V;
  // The trailer is read where the volume says it is, whatever follows it.
  if (F.HasFvLength && F.VolumeBytes >= SIGNATURE_TRAILER_SIZE &&
      F.FvLength <= F.VolumeBytes - SIGNATURE_TRAILER_SIZE) {
    // With 5000 bytes of volume and an FvLength of 4096, 4096 is within 5000 - 544 = 4456, so a
    // trailer is shown even though the framing fails for the bytes left over.
    const SIGNATURE_TRAILER Trailer = Read<SIGNATURE_TRAILER>(Volume + F.FvLength);
    // A modulus field of zeros counts as no signer recorded; claimed_signer is then null rather
    // than the hash of zeros.
    const bool Recorded = std::any_of(Trailer.SignerModulus, Trailer.SignerModulus + sizeof(Trailer.SignerModulus),
                                      [](uint8_t B) { return B; });
    Report["trailer"] = {{"offset", F.VolumeOffset + F.FvLength},
                         {"start_guid", host::SameGuid(Trailer.StartGuid, SignatureTrailerStartGuid)},
                         {"end_guid", host::SameGuid(Trailer.EndGuid, SignatureTrailerEndGuid)}};
    Report["claimed_signer"] = Recorded ? Json(tools::Hex(ClaimedSignerFingerprint(Trailer))) : Json();
  } else {
    Report["trailer"] = nullptr;
    Report["claimed_signer"] = nullptr;
  }
  Json Shown = Json::array();
  for (const ShownKey &Key : Keys) {
    // A null claimed_signer equals no string, so matches_claim is false for every key when no
    // signer is claimed.
    Shown.push_back({{"key", Key.Name},
                     {"fingerprint", Key.Fingerprint},
                     {"matches_claim", Report["claimed_signer"] == Key.Fingerprint},
                     {"verifies", Key.Status == EFI_SUCCESS},
                     {"status", host::StatusName(Key.Status)}});
  }
  Report["keys"] = Shown;
  Report["framing"] = {
      {"holds", F.Status == EFI_SUCCESS}, {"status", host::StatusName(F.Status)}, {"reason", F.Reason}};
  return Report;
}

// Strings are returned bare, without the quotes that dump would add. Null becomes the end-of-file
// message, which is why callers below pass nullptr to get that text.
std::string Text(const Json &Value) {
  if (Value.is_null()) return "(beyond the end of the file)";
  if (Value.is_string()) return Value.get<std::string>();
  return Value.dump();
}

void PrintReadable(const Json &R) {
  // Values start in column 27. An empty label prints only the padding, which lines up the rows of
  // the file list under the first value.
  auto Line = [](const std::string &Label, const std::string &Value) {
    std::printf("%-26s%s\n", Label.empty() ? "" : (Label + ":").c_str(), Value.c_str());
  };
  Line("capsule", R["file"].get<std::string>() + ", " + std::to_string(R["size"].get<uint64_t>()) + " bytes");
  const Json &Header = R["capd_header"];
  if (Header.is_null()) {
    Line("\"CapD\" header", "none");
  } else if (Header["capsule_size"].is_null()) {
    Line("\"CapD\" header", "cut short");
  } else {
    Line("\"CapD\" header",
         "CapsuleSize " + Header["capsule_size"].dump() +
             (Header["matches"].get<bool>() ? ", the bytes behind it" : ", not the bytes behind it"));
  }
  const Json &V = R["volume"];
  std::printf("volume, at offset %s:\n", V["offset"].dump().c_str());
  // Here and below null is tested before get, which throws when the value has another type.
  Line("  zero vector", V["zero_vector"].is_null()     ? Text(V["zero_vector"])
                        : V["zero_vector"].get<bool>() ? "zeros"
                                                       : "not zeros");
  Line("  file system", V["file_system_guid"].is_null()
                            ? Text(nullptr)
                            : Text(V["file_system_guid"]) + " (" + Text(V["file_system"]) + ")");
  Line("  FvLength", V["fv_length"].is_null()
                         ? Text(nullptr)
                         : Text(V["fv_length"]) + " (" + HexNumber(V["fv_length"].get<uint64_t>(), 8) + ")");
  Line("  signature", V["signature"].is_null()   ? Text(nullptr)
                      : V["signature"] == "_FVH" ? "\"_FVH\""
                                                 : Text(V["signature"]) + " (not \"_FVH\")");
  Line("  attributes", V["attributes"].is_null() ? Text(nullptr) : HexNumber(V["attributes"].get<uint32_t>(), 8));
  Line("  header length", Text(V["header_length"]));
  Line("  checksum", V["checksum"].is_null() ? Text(nullptr)
                                             : HexNumber(V["checksum"].get<uint16_t>(), 4) +
                                                   (V["checksum_valid"].is_null()     ? ", cannot be judged"
                                                    : V["checksum_valid"].get<bool>() ? ", valid"
                                                                                      : ", invalid"));
  Line("  ext header offset", Text(V["ext_header_offset"]));
  Line("  revision", Text(V["revision"]));
  // Entries are joined as "16 x 4096, 1 x 512": the count of blocks, then the length of each.
  std::string Map;
  for (const Json &Entry : V["block_map"]) {
    Map += (Map.empty() ? "" : ", ") + Entry["blocks"].dump() + " x " + Entry["length"].dump();
  }
  Line("  block map", Map.empty() ? "none" : Map);
  if (V["files"].is_null()) {
    Line("  files", "not walked: " + Text(V["files_error"]));
  } else {
    Line("  files", std::to_string(V["files"].size()));
    for (const Json &F : V["files"]) {
      Line("", Text(F["name"]) + " " + Text(F["type"]) + ", " + F["size"].dump() + " bytes");
    }
  }
  Line("  sha256", V["sha256"].is_null() ? "(FvLength runs past the end of the file)" : Text(V["sha256"]));
  const Json &T = R["trailer"];
  if (T.is_null()) {
    Line("trailer", "none: no 544 bytes lie behind FvLength bytes of volume");
  } else {
    std::printf("trailer, at offset %s:\n", T["offset"].dump().c_str());
    Line("  start GUID", T["start_guid"].get<bool>() ? "present" : "absent");
    Line("  end GUID", T["end_guid"].get<bool>() ? "present" : "absent");
  }
  // Null has two causes, told apart by whether a trailer was found at all.
  Line("claimed signer",
       R["claimed_signer"].is_null()
           ? (T.is_null() ? "none: no trailer" : "none recorded (all zeros)")
           : Text(R["claimed_signer"]) + " (SHA-256 of the modulus the trailer records; not verified)");
  for (const Json &K : R["keys"]) {
    std::printf("key %s:\n", Text(K["key"]).c_str());
    Line("  fingerprint", Text(K["fingerprint"]));
    Line("  claimed signer", K["matches_claim"].get<bool>() ? "yes" : "no");
    Line("  verifies", (K["verifies"].get<bool>() ? "yes" : "no") +
                           std::string(" (CapsuleAuthenticate with it as key 0: ") + Text(K["status"]) + ")");
  }
  const Json &Framing = R["framing"];
  Line("framing",
       (Framing["holds"].get<bool>() ? "holds: " : Text(Framing["status"]) + ": ") + Text(Framing["reason"]));
}

// Everything is loaded and tried before anything goes to standard output, so a run that stops
// early prints no partial report.
int RunInspect(const std::string &Path, const std::vector<std::string> &KeyPaths, bool AsJson) {
  std::string Error;
  std::vector<std::unique_ptr<host::SigningKey>> Loaded;
  for (const std::string &KeyPath : KeyPaths) {
    // The keys come before the capsule, so an unreadable key ends the command without the capsule
    // being read.
    Loaded.push_back(tools::LoadKey(KeyPath, false, &Error));
    if (Loaded.back() == nullptr) {
      return tools::Refuse("inspect", Error);
    }
  }
  std::vector<uint8_t> Capsule;
  if (!tools::ReadInput(Path, tools::kCapsuleLimit, &Capsule, &Error)) {
    return tools::Refuse("inspect", Error);
  }
  std::vector<ShownKey> Keys;
  for (size_t I = 0; I < Loaded.size(); I++) {
    // Each key is tried in a run of its own as the only key, so it is key 0 and its verdict does
    // not depend on the other keys.
    const tools::ModuleVerdict Verdict =
        tools::AuthenticateWithModule(Capsule, {Loaded[I]->ModulusLittleEndian()}, false);
    if (Verdict.Ended != tools::ModuleVerdict::Outcome::Returned) {
      std::cerr << "capsule-tool inspect: " << Verdict.Reason << "\n";
      // A fault while judging the capsule exits as a capsule that does not hold; another run that
      // gave no status exits as an input that could not be judged.
      return Verdict.Ended == tools::ModuleVerdict::Outcome::Faulted ? 1 : 2;
    }
    Keys.push_back(
        {KeyPaths[I], tools::Hex(tools::ModulusFingerprint(Loaded[I]->ModulusLittleEndian())), Verdict.Status});
  }
  const tools::CapsuleFraming Framing = tools::JudgeFraming(Capsule.data(), Capsule.size());
  const Json Report = Inspect(Path, Capsule, Framing, Keys);
  if (AsJson) {
    std::cout << Report.dump() << "\n";
  } else {
    PrintReadable(Report);
  }
  // Only the framing decides here: a key that does not verify shows in the report but leaves the
  // exit code at 0.
  return Framing.Status == EFI_SUCCESS ? 0 : 1;
}

// Constructing this static object hands over the function that adds the subcommand, so main needs
// no mention of inspect.
tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Inspect = App.add_subcommand(
      "inspect",
      "Show what a capsule holds, trusting none of it, whether its framing would pass authentication, and "
      "how given keys stand to it");
  // The parser fills these after this function has returned, so they live on the heap, and the
  // callback's copies of the pointers keep them alive.
  auto Path = std::make_shared<std::string>();
  auto KeyPaths = std::make_shared<std::vector<std::string>>();
  auto AsJson = std::make_shared<bool>(false);
  Inspect->add_option("CAPSULE", *Path, "the capsule, \"CapD\" header or not; - reads standard input")
      ->type_name("FILE")
      ->required();
  // Each --key takes exactly one value. Otherwise, in "--key a.pem capsule.bin", the option would
  // take the capsule's name as a second key.
  Inspect
      ->add_option("--key", *KeyPaths,
                   "an RSA-2048 public key (a PEM file or a pkcs11: URI) to hold against the capsule: its "
                   "fingerprint, whether it is the claimed signer, whether the module verifies with it; repeatable")
      ->type_name("FILE|URI")
      ->allow_extra_args(false);
  Inspect->add_flag("--json", *AsJson, "print one JSON object instead of a readable report");
  Inspect->callback([=] {
    // Keys and capsule are checked as one list, because standard input can be read only once
    // whichever argument names it.
    std::vector<std::string> Inputs = *KeyPaths;
    Inputs.push_back(*Path);
    tools::CheckOneStandardInput(Inputs);
    // A callback returns nothing, so the exit code leaves the parser as an exception, also when it
    // is 0.
    throw CLI::RuntimeError(RunInspect(*Path, *KeyPaths, *AsJson));
  });
});

}  // namespace
