// The gather, the last phase of coalescing: the flat list's blocks copied one
// after the other into the image, each block in the way moved below it first.
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsuleLayout.h"

// The gather of CapsuleCoalesce on the flat list at Layout.Base: copies its
// blocks, the header's first, to the image at Layout.ImageStart; before each
// copy, every later block (this one included) that it would cover moves to
// the lowest free place of move area 2, in list order. Places and bytes are
// those of doing exactly that with FindFreeRange; the Checksum fields of the
// flat list are left undefined. EFI_BUFFER_TOO_SMALL when a move finds no place.
EFI_STATUS CapsuleGather(EFI_PEI_SERVICES **PeiServices, const CAPSULE_COALESCE_LAYOUT &Layout);
