// Reading fields of outside records byte by byte, whatever their alignment:
// PE/COFF and firmware-volume fields are little-endian, fw_cfg's directory
// big-endian.
#pragma once

#include "support/Base.h"

inline UINT16 ReadLittle16(const UINT8 *P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }
inline UINT32 ReadLittle24(const UINT8 *P) { return P[0] | (P[1] << 8) | (static_cast<UINT32>(P[2]) << 16); }
inline UINT32 ReadLittle32(const UINT8 *P) { return ReadLittle24(P) | (static_cast<UINT32>(P[3]) << 24); }
inline UINT64 ReadLittle64(const UINT8 *P) {
  return static_cast<UINT64>(ReadLittle32(P)) | (static_cast<UINT64>(ReadLittle32(P + 4)) << 32);
}
inline void WriteLittle32(UINT8 *P, UINT32 V) {
  for (int I = 0; I < 4; I++) {
    P[I] = static_cast<UINT8>(V >> (8 * I));
  }
}
inline UINT16 ReadBig16(const UINT8 *P) { return static_cast<UINT16>((P[0] << 8) | P[1]); }
inline UINT32 ReadBig32(const UINT8 *P) {
  return (static_cast<UINT32>(P[0]) << 24) | (static_cast<UINT32>(P[1]) << 16) | (static_cast<UINT32>(P[2]) << 8) |
         P[3];
}
