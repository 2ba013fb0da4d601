// The buffering that SHA-1, SHA-256 and SHA-512 share: Update collects bytes
// into the context's Buffer and hands every complete block to the algorithm's
// block routine; Final pads from HashPadding, appends the bit length and turns
// State into the digest. Only the block size, the width of the length field,
// the context's layout and the compression differ between the three: one
// routine of each step serves all three, told them by a HASH_SHAPE.
#pragma once

#include "crypto/hash/HashData.h"
#include "support/Memory.h"

namespace hash {

// Processes the block that Buffer holds, then each of Count blocks at Data,
// each read once (where it lies, or copied into Buffer first). Data is not
// read when Count is 0; Buffer's bytes afterwards are not defined.
template <typename CONTEXT>
using BLOCKS_ROUTINE = VOID (*)(CONTEXT *Context, const UINT8 *Data, UINTN Count);

// Copies one block with 16-byte moves that the compiler keeps inline (in the
// image, an emitted memcpy would be a call of MoveBytes for every block).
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

// Any block routine, kept in this type between the calls of one operation and
// converted back to its own type before it is called. Spelled with the
// keyword void, not VOID: compilers take only that spelling as the type that
// stands for every function type.
using ANY_BLOCKS = void (*)(void);

// One algorithm as the shared buffering sees its context: every context
// begins with Status (offset 0), MessageLength (8) and State (16), and its
// BufferUsed follows its Buffer (see ShapeOf).
struct HASH_SHAPE {
  UINT32 ContextSize;
  UINT32 StateSize;        // bytes of State, the initial hash value's too
  UINT32 StateWordSize;    // bytes of each word of State: 4 or 8
  UINT32 BufferOffset;     // of Buffer; BufferUsed is at BufferOffset + BlockSize
  UINT32 BlockSize;        // 64 or 128
  UINT32 LengthFieldSize;  // bytes of the bit-length field that ends the padding: 8 or 16
  // Hands Buffer's block and then Count blocks at Data to the block routine
  // (see BLOCKS_ROUTINE). *Blocks is the routine chosen for this processor,
  // chosen by the call that finds it null, so that one choice serves all the
  // calls of one operation.
  VOID (*Process)(VOID *Context, const UINT8 *Data, UINTN Count, ANY_BLOCKS *Blocks);
};

// The Process of a HASH_SHAPE: TRAITS gives CONTEXT and ChooseBlocks() (the
// block routine for this processor).
template <typename TRAITS>
VOID ProcessBlocks(VOID *Context, const UINT8 *Data, UINTN Count, ANY_BLOCKS *Blocks) {
  using CONTEXT = typename TRAITS::CONTEXT;
  if (*Blocks == nullptr) {
    *Blocks = reinterpret_cast<ANY_BLOCKS>(TRAITS::ChooseBlocks());
  }
  const BLOCKS_ROUTINE<CONTEXT> Routine = reinterpret_cast<BLOCKS_ROUTINE<CONTEXT>>(*Blocks);
  Routine(static_cast<CONTEXT *>(Context), Data, Count);
}

// The shape of CONTEXT's algorithm; TRAITS as for ProcessBlocks, with
// LENGTH_FIELD_SIZE.
template <typename TRAITS>
constexpr HASH_SHAPE ShapeOf() {
  using CONTEXT = typename TRAITS::CONTEXT;
  static_assert(OFFSET_OF(CONTEXT, Status) == 0 && OFFSET_OF(CONTEXT, MessageLength) == 8 &&
                OFFSET_OF(CONTEXT, State) == 16);
  static_assert(OFFSET_OF(CONTEXT, BufferUsed) == OFFSET_OF(CONTEXT, Buffer) + sizeof(CONTEXT::Buffer));
  // The padding taken from HashPadding is at most one block long.
  static_assert(sizeof(CONTEXT::Buffer) <= sizeof(HashPadding) && TRAITS::LENGTH_FIELD_SIZE < sizeof(CONTEXT::Buffer));
  return {.ContextSize = sizeof(CONTEXT),
          .StateSize = sizeof(CONTEXT::State),
          .StateWordSize = sizeof(CONTEXT::State[0]),
          .BufferOffset = OFFSET_OF(CONTEXT, Buffer),
          .BlockSize = sizeof(CONTEXT::Buffer),
          .LengthFieldSize = TRAITS::LENGTH_FIELD_SIZE,
          .Process = ProcessBlocks<TRAITS>};
}

// The steps on a context of Shape's algorithm, with the contracts of
// Sha256Init, Sha256Update, Sha256Final and Sha256UpdateFinal; Init copies
// InitialHash (Shape.StateSize bytes) into State.
[[nodiscard]] EFI_STATUS BufferedInit(const HASH_SHAPE &Shape, VOID *Context, const VOID *InitialHash);
[[nodiscard]] EFI_STATUS BufferedUpdate(const HASH_SHAPE &Shape, VOID *Context, const VOID *Data, UINT32 DataLength);
[[nodiscard]] EFI_STATUS BufferedFinal(const HASH_SHAPE &Shape, VOID *Context, UINT8 **DigestPointer);
[[nodiscard]] EFI_STATUS BufferedUpdateFinal(const HASH_SHAPE &Shape, VOID *Context, const VOID *Data,
                                             UINT32 DataLength, UINT8 **DigestPointer);

// The big-endian 32-bit word at Bytes.
inline UINT32 LoadBigEndian32(const UINT8 *Bytes) {
  typedef UINT32 UNALIGNED_WORD __attribute__((may_alias, aligned(1)));
  return __builtin_bswap32(*reinterpret_cast<const UNALIGNED_WORD *>(Bytes));
}

}  // namespace hash
