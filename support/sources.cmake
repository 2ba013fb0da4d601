list(APPEND MODULE_SOURCES
  support/Assert.cpp
  support/AsciiString.cpp
  support/Hob.cpp
  support/Memory.cpp
  support/Pool.cpp)
list(APPEND MODULE_IMAGE_SOURCES
  support/CompilerSupport.cpp)
list(APPEND MODULE_SIZE_SOURCES
  support/Assert.cpp
  support/AsciiString.cpp
  support/Hob.cpp
  support/Pool.cpp
  support/CompilerSupport.cpp)
