/*
 * Reads in binary mode, so that no byte is translated, and replaces the old content of *Bytes once
 * the file has opened.
 */
#include "host/firmware/FileBytes.h"

#include <fstream>
#include <iterator>

namespace host {

bool ReadFileBytes(const std::string &Path, std::vector<uint8_t> *Bytes, std::string *Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Error = "cannot open " + Path;
    return false;
  }
  Bytes->assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  if (In.bad()) {
    *Error = "cannot read " + Path;
    return false;
  }
  return true;
}

}  // namespace host
