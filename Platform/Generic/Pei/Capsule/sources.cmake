list(APPEND MODULE_SOURCES
  Platform/Generic/Pei/Capsule/Capsule.cpp
  Platform/Generic/Pei/Capsule/CapsuleCoalesce.cpp
  Platform/Generic/Pei/Capsule/CapsuleDescriptors.cpp
  Platform/Generic/Pei/Capsule/CapsuleFreeRange.cpp
  Platform/Generic/Pei/Capsule/CapsuleGather.cpp
  Platform/Generic/Pei/Capsule/CapsuleAuthenticate.cpp
  Platform/Generic/Pei/Capsule/CapsuleCreateState.cpp)
list(APPEND MODULE_SIZE_SOURCES
  Platform/Generic/Pei/Capsule/Capsule.cpp
  Platform/Generic/Pei/Capsule/CapsuleDescriptors.cpp
  Platform/Generic/Pei/Capsule/CapsuleFreeRange.cpp
  Platform/Generic/Pei/Capsule/CapsuleAuthenticate.cpp
  Platform/Generic/Pei/Capsule/CapsuleCreateState.cpp)
