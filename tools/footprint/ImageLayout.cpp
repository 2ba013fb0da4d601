/*
 * Breaks a PE32 image down into sizes by section and by routine. ReadImageLayout takes the
 * sections from the parsed headers, then scans the map text once for the first code section and
 * its symbols, and turns the gaps between sorted offsets into routine sizes. RoutineName makes
 * each symbol readable. The map must give the section's line before its symbols, which are matched
 * against the section already found.
 */
#include "tools/footprint/ImageLayout.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "host/firmware/PeCoff.h"
#include "host/platform/ModuleImage.h"

namespace tools {

std::string RoutineName(const std::string &Symbol) {
  if (Symbol.empty()) {
    return Symbol;
  }
  if (Symbol[0] == '_') {
    return Symbol.substr(1);
  }
  // Tested before the plain '?' case, which would otherwise return "?$Name". With no '@' the count
  // wraps to a huge value and substr takes the rest.
  if (Symbol.rfind("??$", 0) == 0) {
    return Symbol.substr(3, Symbol.find('@', 3) - 3) + "<>";
  }
  if (Symbol[0] != '?') {
    return Symbol;
  }
  const size_t End = Symbol.find('@', 1);
  const std::string Name = Symbol.substr(1, End - 1);
  // A scope that follows is a class when it is a plain name: an anonymous
  // namespace (?A0x...) or the end of the qualification (@@) adds nothing.
  if (End != std::string::npos && End + 1 < Symbol.size() && Symbol[End + 1] != '@' && Symbol[End + 1] != '?') {
    // Only the innermost scope is kept: "?F@Inner@Outer@@" gives "Inner::F".
    const size_t ScopeEnd = Symbol.find('@', End + 1);
    return Symbol.substr(End + 1, ScopeEnd - End - 1) + "::" + Name;
  }
  return Name;
}

bool ReadImageLayout(const std::string &EfiPath, const std::vector<uint8_t> &File, const std::string &MapPath,
                     const std::string &MapText, ImageLayout *Layout, std::string *Error) {
  host::PeInfo Info;
  if (!host::ParsePe32(File.data(), File.size(), &Info, Error)) {
    *Error = EfiPath + ": " + *Error;
    return false;
  }
  *Layout = ImageLayout{};
  // A bad image leaves the caller's layout untouched; a bad map leaves the sections filled in and
  // no routines.
  Layout->FileBytes = static_cast<uint32_t>(File.size());
  Layout->MemoryBytes = Info.SizeOfImage;
  Layout->Sections.push_back({"headers", Info.SizeOfHeaders, ""});
  for (const host::PeSection &S : Info.Sections) {
    Layout->Sections.push_back({S.Name, S.SizeOfRawData, ""});
  }

  std::istringstream Map(MapText);
  // " 0001:00000000 0000f4c0H .text   CODE" gives a section's extent;
  // " 0001:00000a60  _HashData  10000c80  crypto_hash_HashData.cpp.obj" a symbol.
  const std::regex SectionLine(R"(^\s*([0-9a-f]{4}):([0-9a-f]{8})\s+([0-9a-f]{8})H\s+\S+\s+CODE\s*$)");
  const std::regex SymbolLine(R"(^\s*([0-9a-f]{4}):([0-9a-f]{8})\s+(\S+)\s+[0-9a-f]{16}\s+(\S+)\s*$)");
  struct Symbol {
    uint32_t Offset;
    std::string Name, Object;
  };
  std::string CodeSection;
  uint32_t CodeEnd = 0;
  std::vector<Symbol> Symbols;
  std::string Line;
  std::smatch M;
  while (std::getline(Map, Line)) {
    if (std::regex_match(Line, M, SectionLine) && CodeSection.empty()) {
      CodeSection = M[1];
      // Offsets count from the section's start, so 00000000 with length 0000f4c0 ends at 0xf4c0.
      CodeEnd = static_cast<uint32_t>(std::stoul(M[2], nullptr, 16) + std::stoul(M[3], nullptr, 16));
    } else if (std::regex_match(Line, M, SymbolLine) && M[1] == CodeSection) {
      std::string Object = M[4];
      // "crypto_hash_Sha256.cpp.obj" stands for crypto/hash/Sha256.cpp.
      if (Object.size() > 4 && Object.compare(Object.size() - 4, 4, ".obj") == 0) {
        Object.resize(Object.size() - 4);
      }
      std::replace(Object.begin(), Object.end(), '_', '/');
      Symbols.push_back({static_cast<uint32_t>(std::stoul(M[2], nullptr, 16)), M[3], Object});
    }
  }
  if (CodeSection.empty() || Symbols.empty()) {
    *Error = MapPath + ": no code section or no routines in the map";
    return false;
  }
  std::sort(Symbols.begin(), Symbols.end(), [](const Symbol &A, const Symbol &B) { return A.Offset < B.Offset; });
  for (size_t I = 0; I < Symbols.size(); I++) {
    // Symbols at 0xa60 and 0xc00 give the first 0x1a0 bytes. Where several share an address, the
    // last one sorted gets all the bytes and the others 0.
    const uint32_t Next = I + 1 < Symbols.size() ? Symbols[I + 1].Offset : CodeEnd;
    Layout->Routines.push_back({RoutineName(Symbols[I].Name), Next - Symbols[I].Offset, Symbols[I].Object});
  }
  // Stable, so routines of equal size stay in address order.
  std::stable_sort(Layout->Routines.begin(), Layout->Routines.end(),
                   [](const ImageBytes &A, const ImageBytes &B) { return A.Bytes > B.Bytes; });
  return true;
}

}  // namespace tools
