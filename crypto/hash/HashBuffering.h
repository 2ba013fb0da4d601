// The buffering that SHA-1, SHA-256 and SHA-512 share: Update collects bytes
// into the context's Buffer and hands every complete block to the algorithm's
// block routine; Final pads from HashPadding, appends the bit length and turns
// State into the digest. Only the block size, the width of the length field
// and the compression differ between the three.
#pragma once

#include "crypto/hash/HashData.h"
#include "support/Memory.h"
#include "support/Shift64.h"

namespace hash {

// Processes the block that Buffer holds, then, for each of Count blocks at
// Data, copies it into Buffer and processes it there. Data is not read when
// Count is 0.
template <typename CONTEXT>
using BLOCKS_ROUTINE = VOID (*)(CONTEXT *Context, const UINT8 *Data, UINTN Count);

// Copies one block with 16-byte moves that the compiler keeps inline (in the
// image, an emitted memcpy would be the word loop of MoveBytes).
template <UINT32 BLOCK_SIZE>
inline VOID CopyBlock(UINT8 *To, const UINT8 *From) {
  typedef UINT32 CHUNK __attribute__((vector_size(16), may_alias, aligned(1)));
  static_assert(BLOCK_SIZE % sizeof(CHUNK) == 0);
#pragma GCC unroll 8
  for (UINT32 Offset = 0; Offset < BLOCK_SIZE; Offset += sizeof(CHUNK)) {
    *reinterpret_cast<CHUNK *>(To + Offset) = *reinterpret_cast<const CHUNK *>(From + Offset);
  }
}

// A block routine built from a compression of one block at Buffer.
template <typename CONTEXT, VOID (*Compress)(decltype(CONTEXT::State) &State, const UINT8 *Block)>
VOID CompressBlocks(CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  constexpr UINT32 BLOCK_SIZE = sizeof(Context->Buffer);
  Compress(Context->State, Context->Buffer);
  for (; Count != 0; Count--, Data += BLOCK_SIZE) {
    CopyBlock<BLOCK_SIZE>(Context->Buffer, Data);
    Compress(Context->State, Context->Buffer);
  }
}

// TRAITS gives CONTEXT, LENGTH_FIELD_SIZE (bytes of the bit-length field that
// ends the padding: 8 or 16), ChooseBlocks() (the block routine for this
// processor) and StoreDigest(Context) (State rewritten as big-endian bytes).
// Blocks is chosen on first need and kept by the caller, so that one choice
// serves all the Update calls of one operation.
template <typename TRAITS>
struct HASH_BUFFERING {
  using CONTEXT = typename TRAITS::CONTEXT;
  using BLOCKS = BLOCKS_ROUTINE<CONTEXT>;
  static constexpr UINT32 BLOCK_SIZE = sizeof(CONTEXT::Buffer);
  static constexpr UINT32 LENGTH_FIELD_SIZE = TRAITS::LENGTH_FIELD_SIZE;
  // The padding taken from HashPadding is at most one block long.
  static_assert(BLOCK_SIZE <= sizeof(HashPadding) && LENGTH_FIELD_SIZE < BLOCK_SIZE);

  static EFI_STATUS Update(CONTEXT *Context, const VOID *Data, UINT32 DataLength, BLOCKS &Blocks) {
    if (EFI_ERROR(Context->Status)) {
      return Context->Status;
    }
    if (DataLength == 0) {
      return EFI_SUCCESS;
    }
    Context->MessageLength += DataLength;
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    const UINT32 Room = BLOCK_SIZE - Context->BufferUsed;
    if (Room > DataLength) {
      MoveBytes(Context->Buffer + Context->BufferUsed, Bytes, DataLength);
      Context->BufferUsed += DataLength;
      return EFI_SUCCESS;
    }
    MoveBytes(Context->Buffer + Context->BufferUsed, Bytes, Room);
    Bytes += Room;
    DataLength -= Room;
    const UINT32 Whole = DataLength / BLOCK_SIZE;
    if (Blocks == nullptr) {
      Blocks = TRAITS::ChooseBlocks();
    }
    Blocks(Context, Bytes, Whole);
    Bytes += Whole * BLOCK_SIZE;
    DataLength -= Whole * BLOCK_SIZE;
    MoveBytes(Context->Buffer, Bytes, DataLength);
    Context->BufferUsed = DataLength;
    return EFI_SUCCESS;
  }

  static EFI_STATUS Final(CONTEXT *Context, UINT8 **DigestPointer, BLOCKS &Blocks) {
    if (Context->Status == EFI_ALREADY_STARTED) {
      *DigestPointer = reinterpret_cast<UINT8 *>(Context->State);
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Context->Status)) {
      return Context->Status;
    }
    // The field holds the bit length, most significant byte first; a 16-byte
    // field begins with 8 zero bytes (the length is counted in 64 bits).
    const UINT64 BitLength = ShiftLeft64(Context->MessageLength, 3);
    UINT8 LengthField[16] = {};
    for (UINT32 Index = 0; Index < 8; Index++) {
      LengthField[8 + Index] = static_cast<UINT8>(ShiftRight64(BitLength, 56 - 8 * Index));
    }
    // The padding ends where the length field fills its block exactly: P is
    // 1 to BLOCK_SIZE, never 0.
    constexpr UINT32 LAST_DATA_END = BLOCK_SIZE - LENGTH_FIELD_SIZE;
    const UINT32 Used = Context->BufferUsed;
    const UINT32 PaddingLength = Used < LAST_DATA_END ? LAST_DATA_END - Used : BLOCK_SIZE + LAST_DATA_END - Used;
    (VOID) Update(Context, HashPadding, PaddingLength, Blocks);
    (VOID) Update(Context, LengthField + sizeof(LengthField) - LENGTH_FIELD_SIZE, LENGTH_FIELD_SIZE, Blocks);
    TRAITS::StoreDigest(Context);
    ZeroBytes(Context->Buffer, BLOCK_SIZE);
    Context->MessageLength = 0;
    Context->Status = EFI_ALREADY_STARTED;
    *DigestPointer = reinterpret_cast<UINT8 *>(Context->State);
    return EFI_SUCCESS;
  }

  // Clears the record and loads the initial hash value.
  static EFI_STATUS Init(CONTEXT *Context, const decltype(CONTEXT::State) &InitialHash) {
    ZeroBytes(Context, sizeof(*Context));
    for (UINT32 Index = 0; Index < sizeof(InitialHash) / sizeof(InitialHash[0]); Index++) {
      Context->State[Index] = InitialHash[Index];
    }
    return EFI_SUCCESS;
  }

  // Update and Final on their own, each choosing the block routine when it needs one.
  static EFI_STATUS Update(CONTEXT *Context, const VOID *Data, UINT32 DataLength) {
    BLOCKS Blocks = nullptr;
    return Update(Context, Data, DataLength, Blocks);
  }
  static EFI_STATUS Final(CONTEXT *Context, UINT8 **DigestPointer) {
    BLOCKS Blocks = nullptr;
    return Final(Context, DigestPointer, Blocks);
  }

  // Update once, then Final, with one choice of block routine for both.
  static EFI_STATUS UpdateFinal(CONTEXT *Context, const VOID *Data, UINT32 DataLength, UINT8 **DigestPointer) {
    BLOCKS Blocks = nullptr;
    (VOID) Update(Context, Data, DataLength, Blocks);
    return Final(Context, DigestPointer, Blocks);
  }
};

// Byte-swaps Count native 32-bit words in place: they become big-endian bytes.
inline VOID StoreBigEndianWords(UINT32 *Words, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    Words[Index] = __builtin_bswap32(Words[Index]);
  }
}

// The big-endian 32-bit word at Bytes.
inline UINT32 LoadBigEndian32(const UINT8 *Bytes) {
  typedef UINT32 UNALIGNED_WORD __attribute__((may_alias, aligned(1)));
  return __builtin_bswap32(*reinterpret_cast<const UNALIGNED_WORD *>(Bytes));
}

}  // namespace hash
