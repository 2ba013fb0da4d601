#include "tools/common/ReplayLayout.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace tools {

namespace {

using nlohmann::json;

// The unsigned integer at Object[Key] below Limit; false with a reason otherwise.
bool ReadNumber(const json &Object, const char *Key, uint64_t Limit, uint64_t *Value, std::string *Error) {
  if (!Object.is_object() || !Object.contains(Key)) {
    *Error = std::string("missing field \"") + Key + "\"";
    return false;
  }
  const json &Field = Object.at(Key);
  if (!Field.is_number_integer() ||
      (Field.is_number_integer() && !Field.is_number_unsigned() && Field.get<int64_t>() < 0)) {
    *Error = std::string("field \"") + Key + "\" is not a non-negative integer";
    return false;
  }
  *Value = Field.get<uint64_t>();
  if (Limit != 0 && *Value >= Limit) {
    *Error = std::string("field \"") + Key + "\" is too large";
    return false;
  }
  return true;
}

bool ParseHex(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Error) {
  if (Text.size() % 2 != 0) {
    *Error = "a region's hex has an odd number of digits";
    return false;
  }
  auto Digit = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  Bytes->resize(Text.size() / 2);
  for (size_t I = 0; I < Bytes->size(); I++) {
    const int High = Digit(Text[2 * I]), Low = Digit(Text[2 * I + 1]);
    if (High < 0 || Low < 0) {
      *Error = "a region's hex holds a character that is not a hex digit";
      return false;
    }
    (*Bytes)[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  return true;
}

}  // namespace

bool ReadLayout(const std::string &Path, const LayoutLimits &Limits, Layout *L, std::string *Error) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    *Error = "cannot read " + Path;
    return false;
  }
  std::stringstream Text;
  Text << File.rdbuf();
  const json Root = json::parse(Text.str(), nullptr, false);
  if (Root.is_discarded()) {
    *Error = Path + " is not valid JSON";
    return false;
  }
  if (!Root.is_object()) {
    *Error = "the layout is not a JSON object";
    return false;
  }
  uint64_t Mode = 0;
  if (!ReadNumber(Root, "boot_mode", 1ull << 32, &Mode, Error)) {
    return false;
  }
  L->BootMode = static_cast<EFI_BOOT_MODE>(Mode);
  if (!Root.contains("range") || !Root.at("range").is_object()) {
    *Error = "missing field \"range\"";
    return false;
  }
  const json &Range = Root.at("range");
  if (!ReadNumber(Range, "base", Limits.End, &L->RangeBase, Error) ||
      !ReadNumber(Range, "size", 1ull << 32, &L->RangeSize, Error)) {
    return false;
  }
  if (L->RangeBase + L->RangeSize > Limits.End) {
    *Error = "the range reaches " + Limits.EndName + " or above";
    return false;
  }
  if (!Root.contains("variable")) {
    *Error = "missing field \"variable\"";
    return false;
  }
  if (!Root.at("variable").is_null()) {
    if (!ReadNumber(Root, "variable", 0, &L->Variable, Error)) {
      return false;
    }
    L->HasVariable = true;
  }
  if (!Root.contains("regions") || !Root.at("regions").is_array()) {
    *Error = "missing field \"regions\" (an array)";
    return false;
  }
  for (const json &Each : Root.at("regions")) {
    Region R;
    if (!ReadNumber(Each, "base", Limits.End, &R.Base, Error)) {
      return false;
    }
    if (!Each.contains("hex") || !Each.at("hex").is_string()) {
      *Error = "missing field \"hex\" (a string) in a region";
      return false;
    }
    if (!ParseHex(Each.at("hex").get<std::string>(), &R.Bytes, Error)) {
      return false;
    }
    if (R.Base + R.Bytes.size() > Limits.End) {
      *Error = "a region reaches " + Limits.EndName + " or above";
      return false;
    }
    if (!R.Bytes.empty() && R.Base < Limits.RegionStart) {
      *Error = "a region lies below " + Limits.RegionStartWhy;
      return false;
    }
    L->Regions.push_back(std::move(R));
  }
  return true;
}

}  // namespace tools
