// Reading a whole file into memory, for the emulator, the tools and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Reads the whole file at Path into *Bytes; false with a reason in *Error
// ("cannot open PATH", "cannot read PATH") when it cannot be read.
bool ReadFileBytes(const std::string &Path, std::vector<uint8_t> *Bytes, std::string *Error);

}  // namespace host
