// The key-policy HOB: a GUID-extension HOB that another module creates to say
// which of the capsule keys may be used. Only the first data byte is defined.
#pragma once

#include "support/PeiServices.h"

struct KEY_POLICY_HOB_DATA {
  UINT8 PrimaryKeyOnly;  // non-zero: key index 0 only; zero: indexes 0 and 1
};
static_assert(sizeof(KEY_POLICY_HOB_DATA) == 1);
static_assert(OFFSET_OF(KEY_POLICY_HOB_DATA, PrimaryKeyOnly) == 0);

// E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8
inline constexpr EFI_GUID KeyPolicyHobGuid = {
    0xE3CC8EC6, 0x81C1, 0x4271, {0xAC, 0xBC, 0xDB, 0x65, 0x08, 0x6E, 0x8D, 0xC8}};
