list(APPEND MODULE_SOURCES
  Platform/Generic/Pei/Capsule/Capsule.cpp
  Platform/Generic/Pei/Capsule/CapsuleUnbuilt.cpp)
