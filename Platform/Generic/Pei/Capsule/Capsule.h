// The module's lifecycle: entry, publication of CapsulePpi from flash, and
// shadowing into memory once the file-loader PPI is installed.
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "support/FileLoaderPpi.h"

// Record the entry point takes from the pool and hands to the notification.
// The callback gets back to it from the descriptor's address.
struct SHADOW_NOTIFY_CONTEXT {
  UINT32 Signature;  // "capp"
  VOID *FileHeader;  // the module's own firmware file
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
};
static_assert(sizeof(SHADOW_NOTIFY_CONTEXT) == 20);
static_assert(OFFSET_OF(SHADOW_NOTIFY_CONTEXT, NotifyDescriptor) == 8);

constexpr UINT32 SHADOW_NOTIFY_CONTEXT_SIGNATURE = SignatureOf('c', 'a', 'p', 'p');

// The assertion record of a failed look-up of CapsulePpi during shadowing, the
// module's one assertion. The platform's status-code listeners recognise it by
// the source it names (file without extension, line and expression), so these
// are fixed values rather than __FILE__ and __LINE__: the record stays the same
// in every build and wherever the code moves, and logs keep matching.
#define CAPSULE_ASSERT_FILE "./Platform/Generic/Pei/Capsule/Capsule"
constexpr UINT32 CAPSULE_ASSERT_LINE = 434;
#define CAPSULE_ASSERT_EXPRESSION "!(((INTN) (Status)) < 0)"

extern "C" {

// Entered by the Foundation with the module's firmware file. In the memory copy
// (ImageShadowed set) it returns EFI_SUCCESS at once, calling no service.
// Otherwise it publishes CapsulePpi, takes a SHADOW_NOTIFY_CONTEXT from the
// pool (its failure status is returned) and returns NotifyPpi's status.
EFI_STATUS EFIAPI _ModuleEntryPoint(VOID *FileHeader, EFI_PEI_SERVICES **PeiServices);

// Runs when the file-loader PPI is installed: loads the module's file into
// memory, sets the copy's ImageShadowed and re-installs CapsulePpi from the
// copy. Stays in flash on S3 resume; returns the status of the call that failed.
EFI_STATUS EFIAPI CapsuleShadowNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi);

// 0 in the image as built; only a memory copy's byte is ever set, to 1.
extern const volatile UINT8 ImageShadowed;

// The descriptor that publishes this image's CapsulePpi.
extern const EFI_PEI_PPI_DESCRIPTOR CapsulePpiDescriptor;

}  // extern "C"
