#include "FoundationUnderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board/Foundation.h"
#include "board/Serial.h"
#include "host/platform/PhysicalMemory.h"
#include "host/platform/Platform.h"
#include "platform-core/MemoryMap.h"

namespace {

// The board's serial port, as the board's Foundation writes it here.
std::string gBoardSerial;

// The data type of the assertion record, DA571595-4D99-487C-827C-2622677D3307,
// in stored form: written out here, not taken from the code under test.
const uint8_t kAssertDataType[16] = {0x95, 0x15, 0x57, 0xDA, 0x99, 0x4D, 0x7C, 0x48,
                                     0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07};

// An assertion record in Bytes, as its layout reads: header size 20, the
// data type, the line at 40, the file name at 52 and the description after
// it, each ended by a zero among Bytes.
bool ReadAssertion(const std::vector<uint8_t> &Bytes, foundation_test::ReportedCode *Code) {
  uint16_t HeaderSize;
  if (Bytes.size() < 54 || (std::memcpy(&HeaderSize, Bytes.data(), 2), HeaderSize != 20) ||
      std::memcmp(&Bytes[4], kAssertDataType, 16) != 0) {
    return false;
  }
  const auto FileEnd = std::find(Bytes.begin() + 52, Bytes.end(), 0);
  if (FileEnd == Bytes.end() || std::find(FileEnd + 1, Bytes.end(), 0) == Bytes.end()) {
    return false;
  }
  Code->Assertion = true;
  std::memcpy(&Code->Line, &Bytes[40], 4);
  Code->File.assign(Bytes.begin() + 52, FileEnd);
  Code->Description.assign(FileEnd + 1, std::find(FileEnd + 1, Bytes.end(), 0));
  return true;
}

class EmulatorFoundation : public foundation_test::FoundationUnderTest {
 public:
  EFI_PEI_SERVICES **Services() override { return Platform_.Services(); }
  UINT32 Dispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter, VOID *Context) override {
    return Platform_.Dispatch(Volume, State, Enter, Context);
  }
  std::vector<foundation_test::ReportedCode> ReportedCodes() const override {
    std::vector<foundation_test::ReportedCode> Codes;
    for (const host::StatusCodeRecord &R : Platform_.StatusCodes().Records()) {
      foundation_test::ReportedCode Code;
      Code.Type = R.Type;
      Code.Value = R.Value;
      Code.Instance = R.Instance;
      ReadAssertion(R.Data, &Code);
      Codes.push_back(Code);
    }
    return Codes;
  }

 private:
  host::Platform Platform_;
};

// The board's log lines "board: status code type 0x... value 0x... instance
// N[: assertion at FILE:LINE: DESCRIPTION]".
class BoardFoundation : public foundation_test::FoundationUnderTest {
 public:
  BoardFoundation() {
    std::string Error;
    if (!Memory_.Map(FOUNDATION_MEMORY_BASE, FOUNDATION_MEMORY_END - FOUNDATION_MEMORY_BASE, &Error)) {
      ADD_FAILURE() << "cannot map the Foundation's memory: " << Error;
      std::abort();
    }
    gBoardSerial.clear();
    FoundationStart(BOOT_WITH_FULL_CONFIGURATION);
  }
  EFI_PEI_SERVICES **Services() override { return FoundationServices(); }
  UINT32 Dispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter, VOID *Context) override {
    return FoundationDispatch(Volume, State, Enter, Context);
  }
  std::vector<foundation_test::ReportedCode> ReportedCodes() const override {
    std::vector<foundation_test::ReportedCode> Codes;
    std::istringstream Lines(gBoardSerial);
    for (std::string Line; std::getline(Lines, Line);) {
      foundation_test::ReportedCode Code;
      int Consumed = 0;
      if (std::sscanf(Line.c_str(), "board: status code type 0x%x value 0x%x instance %u%n", &Code.Type, &Code.Value,
                      &Code.Instance, &Consumed) != 3) {
        ADD_FAILURE() << "not a status-code line: " << Line;
        continue;
      }
      const std::string Rest = Line.substr(Consumed);
      const std::string Prefix = ": assertion at ";
      if (Rest.rfind(Prefix, 0) == 0) {
        // FILE:LINE: DESCRIPTION, the file name taken up to the last ":N: " before the description.
        const std::string Where = Rest.substr(Prefix.size());
        for (size_t Colon = Where.find(':'); Colon != std::string::npos; Colon = Where.find(':', Colon + 1)) {
          unsigned Number = 0;
          int Length = 0;
          if (std::sscanf(Where.c_str() + Colon, ":%u: %n", &Number, &Length) == 1 && Length > 0) {
            Code.Assertion = true;
            Code.File = Where.substr(0, Colon);
            Code.Line = Number;
            Code.Description = Where.substr(Colon + Length);
            break;
          }
        }
      } else if (!Rest.empty()) {
        ADD_FAILURE() << "unexpected text after a status code: " << Line;
      }
      Codes.push_back(Code);
    }
    return Codes;
  }

 private:
  host::PhysicalMemory Memory_;
};

}  // namespace

// The board's port, for the board's Foundation built for the host.
void SerialWriteChar(char C) { gBoardSerial.push_back(C); }
bool SerialTryRead(UINT8 *) { return false; }

namespace foundation_test {

const char *BackendName(Backend Which) { return Which == Backend::Emulator ? "Emulator" : "Board"; }

std::unique_ptr<FoundationUnderTest> StartFoundation(Backend Which) {
  if (Which == Backend::Emulator) {
    return std::make_unique<EmulatorFoundation>();
  }
  return std::make_unique<BoardFoundation>();
}

}  // namespace foundation_test
