// The three steps that SHA-1, SHA-256 and SHA-512 share, on any context a
// HASH_SHAPE describes.
#include "crypto/hash/HashBuffering.h"

#include "support/Shift64.h"

extern "C" {

const UINT8 HashPadding[128] = {0x80};

}  // extern "C"

namespace {

using hash::ANY_BLOCKS;
using hash::HASH_SHAPE;

// The fields the buffering reads and writes, where Shape places them.
struct FIELDS {
  EFI_STATUS &Status;
  UINT64 &MessageLength;
  UINT8 *State;
  UINT8 *Buffer;
  UINT32 &BufferUsed;
};

FIELDS FieldsOf(const HASH_SHAPE &Shape, VOID *Context) {
  UINT8 *Bytes = static_cast<UINT8 *>(Context);
  return {*reinterpret_cast<EFI_STATUS *>(Bytes), *reinterpret_cast<UINT64 *>(Bytes + 8), Bytes + 16,
          Bytes + Shape.BufferOffset, *reinterpret_cast<UINT32 *>(Bytes + Shape.BufferOffset + Shape.BlockSize)};
}

EFI_STATUS Update(const HASH_SHAPE &Shape, VOID *Context, const VOID *Data, UINT32 DataLength, ANY_BLOCKS *Blocks) {
  FIELDS Fields = FieldsOf(Shape, Context);
  if (EFI_ERROR(Fields.Status)) {
    return Fields.Status;
  }
  if (DataLength == 0) {
    return EFI_SUCCESS;
  }
  Fields.MessageLength += DataLength;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  const UINT32 BlockSize = Shape.BlockSize;
  const UINT32 Room = BlockSize - Fields.BufferUsed;
  if (Room > DataLength) {
    MoveBytes(Fields.Buffer + Fields.BufferUsed, Bytes, DataLength);
    Fields.BufferUsed += DataLength;
    return EFI_SUCCESS;
  }
  MoveBytes(Fields.Buffer + Fields.BufferUsed, Bytes, Room);
  Bytes += Room;
  DataLength -= Room;
  const UINT32 Whole = DataLength / BlockSize;
  Shape.Process(Context, Bytes, Whole, Blocks);
  Bytes += Whole * BlockSize;
  DataLength -= Whole * BlockSize;
  MoveBytes(Fields.Buffer, Bytes, DataLength);
  Fields.BufferUsed = DataLength;
  return EFI_SUCCESS;
}

EFI_STATUS Final(const HASH_SHAPE &Shape, VOID *Context, UINT8 **DigestPointer, ANY_BLOCKS *Blocks) {
  FIELDS Fields = FieldsOf(Shape, Context);
  if (Fields.Status == EFI_ALREADY_STARTED) {
    *DigestPointer = Fields.State;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Fields.Status)) {
    return Fields.Status;
  }
  // The field holds the bit length, most significant byte first; a 16-byte
  // field begins with 8 zero bytes (the length is counted in 64 bits).
  const UINT64 BitLength = ShiftLeft64(Fields.MessageLength, 3);
  UINT8 LengthField[16] = {};
  for (UINT32 Index = 0; Index < 8; Index++) {
    LengthField[8 + Index] = static_cast<UINT8>(ShiftRight64(BitLength, 56 - 8 * Index));
  }
  // The padding ends where the length field fills its block exactly: P is
  // 1 to BlockSize, never 0.
  const UINT32 BlockSize = Shape.BlockSize;
  const UINT32 LastDataEnd = BlockSize - Shape.LengthFieldSize;
  const UINT32 Used = Fields.BufferUsed;
  const UINT32 PaddingLength = Used < LastDataEnd ? LastDataEnd - Used : BlockSize + LastDataEnd - Used;
  (VOID) Update(Shape, Context, HashPadding, PaddingLength, Blocks);
  const UINT8 *Field = LengthField + sizeof(LengthField) - Shape.LengthFieldSize;
  (VOID) Update(Shape, Context, Field, Shape.LengthFieldSize, Blocks);
  // The digest is State with each word's bytes most significant first.
  for (UINT32 Word = 0; Word < Shape.StateSize; Word += Shape.StateWordSize) {
    UINT8 *Low = Fields.State + Word;
    UINT8 *High = Low + Shape.StateWordSize - 1;
    for (; Low < High; Low++, High--) {
      const UINT8 Byte = *Low;
      *Low = *High;
      *High = Byte;
    }
  }
  ZeroBytes(Fields.Buffer, BlockSize);
  Fields.MessageLength = 0;
  Fields.Status = EFI_ALREADY_STARTED;
  *DigestPointer = Fields.State;
  return EFI_SUCCESS;
}

}  // namespace

namespace hash {

EFI_STATUS BufferedInit(const HASH_SHAPE &Shape, VOID *Context, const VOID *InitialHash) {
  ZeroBytes(Context, Shape.ContextSize);
  MoveBytes(FieldsOf(Shape, Context).State, InitialHash, Shape.StateSize);
  return EFI_SUCCESS;
}

EFI_STATUS BufferedUpdate(const HASH_SHAPE &Shape, VOID *Context, const VOID *Data, UINT32 DataLength) {
  ANY_BLOCKS Blocks = nullptr;
  return Update(Shape, Context, Data, DataLength, &Blocks);
}

EFI_STATUS BufferedFinal(const HASH_SHAPE &Shape, VOID *Context, UINT8 **DigestPointer) {
  ANY_BLOCKS Blocks = nullptr;
  return Final(Shape, Context, DigestPointer, &Blocks);
}

EFI_STATUS BufferedUpdateFinal(const HASH_SHAPE &Shape, VOID *Context, const VOID *Data, UINT32 DataLength,
                               UINT8 **DigestPointer) {
  ANY_BLOCKS Blocks = nullptr;
  (VOID) Update(Shape, Context, Data, DataLength, &Blocks);
  return Final(Shape, Context, DigestPointer, &Blocks);
}

}  // namespace hash
