/*
 * Checks a machine's options, starts QEMU with the board's inputs and follows the serial port
 * until the run is over. RunBoard writes the inputs to files and arguments through
 * AddInputArguments before it starts the process, then hands each serial line to NoteBoardLine,
 * which gathers the BoardOutcome. If dumps are wanted, the board's holding line is the moment to
 * connect over QMP, let SaveDumps read memory and release the board with a serial byte. The JSON
 * report must have arrived before that line, because it is what the caller picks the dumps from.
 */
#include "tools/capsule-board/BoardSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "board/BoardMemoryMap.h"
#include "tools/capsule-board/QemuRun.h"
#include "tools/capsule-board/QmpClient.h"
#include "tools/common/OutputFile.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kFourGiB = 0x100000000ull;

std::string Hex(uint64_t Value) {
  char Text[24];
  // Pads to at least 8 digits, so 0x100000 prints as 0x00100000; a larger value takes as many
  // digits as it needs.
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The processor models QEMU lists ("x86 NAME ..." lines of -cpu help);
// empty when it cannot be asked.
std::vector<std::string> CpuModels(const std::string &Qemu) {
  std::vector<std::string> Models;
  std::string Quoted;
  for (char C : Qemu) {
    // popen runs a shell, so the path is put in single quotes. A quote inside it closes the
    // string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  const std::string Command = "'" + Quoted + "' -cpu help 2>/dev/null";
  std::FILE *Help = popen(Command.c_str(), "r");
  if (Help == nullptr) {
    return Models;
  }
  char Line[512];
  while (std::fgets(Line, sizeof(Line), Help) != nullptr) {
    char Name[128];
    // Keeps the first word after the prefix, so "x86 qemu32 ..." gives "qemu32". The width 127
    // leaves room for the terminator in Name.
    if (std::strncmp(Line, "x86 ", 4) == 0 && std::sscanf(Line + 4, "%127s", Name) == 1) {
      Models.push_back(Name);
    }
  }
  pclose(Help);
  return Models;
}

// Each dump read back into its file (whole or not at all) or its bytes; the
// first that cannot be written named in *DumpError. False when QEMU fails.
bool SaveDumps(QmpClient &Qmp, const std::vector<MemoryDump> &Dumps, const fs::path &Folder, std::string *DumpError,
               std::string *Error) {
  for (size_t I = 0; I < Dumps.size(); I++) {
    const MemoryDump &D = Dumps[I];
    OutputFile File;
    std::string Failure;
    const bool ToFile = D.Into == nullptr;
    // A file that cannot be opened does not end the loop: Writable turns false, the reason stays
    // in Failure, and the next dump is still tried.
    bool Writable = !ToFile || File.Open(D.Path, &Failure);
    if (!ToFile) {
      D.Into->clear();
    }
    const bool Saved = Qmp.SaveMemory(
        D.Base, D.Size, (Folder / ("dump-" + std::to_string(I))).string(),
        [&](const uint8_t *Bytes, size_t Length) {
          if (ToFile) {
            File.Write(Bytes, Length);
          } else {
            D.Into->insert(D.Into->end(), Bytes, Bytes + Length);
          }
          return Writable;
        },
        Error);
    // A failure of SaveMemory itself, unlike one of an output file, ends all the dumps, with the
    // reason in *Error.
    if (!Saved) {
      return false;
    }
    // Commit comes only after the whole range has been read, and is skipped when Open failed, so
    // Failure still holds Open's reason. Dumps into memory have nothing to commit.
    Writable = Writable && (!ToFile || File.Commit(&Failure));
    if (!Writable && DumpError->empty()) {
      *DumpError = Failure;
    }
  }
  return true;
}

}  // namespace

std::string BoardRomPath(const MachineOptions &Machine) {
  const char *Override = std::getenv("CAPSULE_BOARD_ROM");
  return !Machine.Rom.empty() ? Machine.Rom : Override != nullptr ? Override : CAPSULE_BOARD_ROM_PATH;
}

uint64_t LowRamBytes(uint32_t MemoryMiB) {
  // Widened before the shift because 4096 MiB does not fit in 32 bits. By the rule below, 3583 MiB
  // is all low RAM (0xDFF00000), while 3584 MiB reaches 0xE0000000 and leaves 0xC0000000.
  const uint64_t Bytes = static_cast<uint64_t>(MemoryMiB) << 20;
  // The pc machine keeps RAM below 4 GiB up to 3 GiB once there is 3.5 GiB or more.
  return Bytes >= 0xE0000000ull ? 0xC0000000ull : Bytes;
}

std::string MachineRefusal(const MachineOptions &Machine) {
  if (Machine.MemoryMiB < kMinimumMemoryMiB || Machine.MemoryMiB > kMaximumMemoryMiB) {
    return "--memory " + std::to_string(Machine.MemoryMiB) + " is not from " + std::to_string(kMinimumMemoryMiB) +
           " (the end of the board's Foundation memory) to " + std::to_string(kMaximumMemoryMiB) +
           " MiB (the board uses RAM below 4 GiB only)";
  }
  // The default model is one QEMU always has: no need to ask.
  const std::string Model = Machine.Cpu.substr(0, Machine.Cpu.find(','));
  std::string Qemu, Missing;
  // Model is the part of --cpu before the first comma, so "qemu32,+sse2" counts as the default
  // model and starts no QEMU.
  if (Model != MachineOptions().Cpu) {
    (void)FindQemu(Machine.Qemu, &Qemu, &Missing);
  }
  // An empty list means QEMU was not found or listed nothing, and the check below is then skipped.
  // The reason in Missing is dropped here, since RunBoard looks for QEMU again and reports it.
  const std::vector<std::string> Models = Qemu.empty() ? std::vector<std::string>() : CpuModels(Qemu);
  if (!Models.empty() && std::find(Models.begin(), Models.end(), Model) == Models.end()) {
    return "--cpu " + Machine.Cpu + ": QEMU has no processor model '" + Model +
           "' (qemu-system-i386 -cpu help lists them)";
  }
  return "";
}

LayoutLimits BoardLayoutLimits(const MachineOptions &Machine) {
  LayoutLimits Limits;
  // The end of low RAM, not the memory size: for 4096 MiB a layout has to stay below 0xC0000000.
  Limits.End = LowRamBytes(Machine.MemoryMiB);
  Limits.EndName = "the end of RAM at " + Hex(Limits.End);
  Limits.RegionStart = BOARD_LOW_MEMORY_END;
  Limits.RegionStartName = "1 MiB (0x100000)";
  Limits.RegionStartWhy = "where the board keeps its own data";
  Limits.RangeFromRegionStart = true;
  // ReservedEnd is the first address after the reserved memory; the name printed for it shows the
  // last address inside, hence the - 1.
  Limits.ReservedBase = FOUNDATION_MEMORY_BASE;
  Limits.ReservedEnd = FOUNDATION_MEMORY_END;
  Limits.ReservedName =
      "the board's Foundation memory " + Hex(FOUNDATION_MEMORY_BASE) + "-" + Hex(FOUNDATION_MEMORY_END - 1);
  return Limits;
}

namespace {

// The fw_cfg files of Inputs, written into Dir, the guest RAM's image and,
// with Hold, the hold input and a QMP socket at QmpPath, as QEMU's arguments
// appended to *Args.
bool AddInputArguments(const MachineOptions &Machine, const BoardInputs &Inputs, const fs::path &Dir, bool Hold,
                       const fs::path &QmpPath, std::vector<std::string> *Args, std::string *Error) {
  auto AddInput = [&](const std::string &Name, const void *Data, size_t Size) {
    return AddFwCfgInput(Dir, Name, Data, Size, Args, Error);
  };
  const uint32_t Mode = Inputs.BootMode;
  // Always named, so that a run never takes the platform from a boot block.
  const uint8_t Platform = Inputs.PiPlatform ? 1 : 0;
  // Each later step starts with Written &&, so after one failure no further input is written and
  // *Error keeps the first reason.
  bool Written = AddInput("boot-mode", &Mode, sizeof(Mode)) && AddInput("platform", &Platform, 1);
  if (Inputs.Variable) {
    const uint64_t Value = *Inputs.Variable;
    Written = Written && AddInput("variable", &Value, sizeof(Value));
  }
  if (Inputs.HasRange) {
    // One file of 16 bytes, the base first and then the size, in the host's byte order.
    const uint64_t Range[2] = {Inputs.RangeBase, Inputs.RangeSize};
    Written = Written && AddInput("range", Range, sizeof(Range));
  }
  for (size_t I = 0; I < Inputs.Keys.size(); I++) {
    Written = Written && AddInput("key" + std::to_string(I), Inputs.Keys[I].data(), Inputs.Keys[I].size());
  }
  // Tests whether a policy was given, not its value: a policy of 0 is still written.
  if (Inputs.PrimaryKeyOnly) {
    const uint8_t Policy = *Inputs.PrimaryKeyOnly;
    Written = Written && AddInput("policy", &Policy, 1);
  }
  if (!Inputs.Fault.empty()) {
    Written = Written && AddInput("fault", Inputs.Fault.data(), Inputs.Fault.size());
  }
  if (Hold) {
    Written = Written && AddInput("hold", "1", 1);
    // QEMU creates the socket and, with wait=off, boots without waiting for a client; RunBoard
    // connects only once the board holds.
    Args->push_back("-qmp");
    Args->push_back("unix:" + QmpPath.string() + ",server=on,wait=off");
  }
  if (Inputs.Memory != nullptr) {
    // Guest RAM mapped from the image, private: the run's writes never reach the file.
    if (Inputs.Memory->MemoryMiB() != Machine.MemoryMiB) {
      *Error = "the board's memory image is not the machine's size";
      return false;
    }
    (*Args)[2] = "pc,memory-backend=ram";  // -machine's value (MachineArguments)
    // The id has to match the memory-backend name just put into Args[2]. That index relies on
    // MachineArguments placing -machine's value third, so a change to its order must be followed
    // here.
    Args->push_back("-object");
    Args->push_back("memory-backend-file,id=ram,size=" + std::to_string(Machine.MemoryMiB) +
                    "M,mem-path=" + Inputs.Memory->Path() + ",share=off");
  }
  return Written;
}

}  // namespace

void NoteBoardLine(const std::string &Line, BoardOutcome *Outcome) {
  Outcome->Log.push_back(Line);
  if (!Line.empty() && Line.front() == '{') {
    // The last argument turns off exceptions: text that does not parse gives a discarded value,
    // and a report read earlier is kept. A later valid one replaces it.
    json Report = json::parse(Line, nullptr, false);
    if (!Report.is_discarded()) {
      Outcome->Report = std::move(Report);
    }
  } else if (Line.rfind("board: exception", 0) == 0) {
    Outcome->Exception = Line.substr(std::strlen("board: exception "));
  } else if (Line.rfind("board: exit ", 0) == 0) {
    // 12 is the length of "board: exit ", so "board: exit 3" gives 3.
    Outcome->ExitValue = std::atoi(Line.c_str() + 12);
  }
}

bool RunBoard(const MachineOptions &Machine, const BoardInputs &Inputs,
              const std::function<std::vector<MemoryDump>(const json &)> &Dumps, BoardOutcome *Outcome,
              std::string *Error) {
  std::string Qemu;
  if (!FindQemu(Machine.Qemu, &Qemu, Error)) {
    return false;
  }
  const std::string Rom = BoardRomPath(Machine);
  if (access(Rom.c_str(), R_OK) != 0) {
    *Error = "cannot read the board's ROM " + Rom;
    return false;
  }
  // Declared before Process and therefore destroyed after it, so the folder object with the inputs
  // and the socket's path outlives the process object.
  TemporaryDirectory Dir;
  if (Dir.Path.empty()) {
    *Error = "cannot make a temporary directory";
    return false;
  }
  std::vector<std::string> Args = MachineArguments(Qemu, Machine);
  Args.insert(Args.end(), {"-bios", Rom, "-no-reboot"});
  const fs::path QmpPath = Dir.Path / "qmp.sock";
  QemuProcess Process;
  // The inputs come first because they add to Args, which must be complete when QEMU starts.
  if (!AddInputArguments(Machine, Inputs, Dir.Path, static_cast<bool>(Dumps), QmpPath, &Args, Error) ||
      !Process.Start(Args, Dir.Path / "qemu-stderr.txt", Error)) {
    return false;
  }
  bool Failed = false;
  const bool Read = Process.ReadSerial(
      Machine.TimeoutSeconds,
      [&](const std::string &Line) {
        NoteBoardLine(Line, Outcome);
        if (Line == "board: holding for the driver" && Dumps) {
          QmpClient Qmp;
          // Without a report there is nothing to choose dumps from, so an empty list is used. A
          // failed connection skips SaveDumps; an unwritable file goes to DumpError and does not
          // set Failed.
          Failed = !Qmp.Connect(QmpPath.string(), Error) ||
                   !SaveDumps(Qmp, Outcome->Report ? Dumps(*Outcome->Report) : std::vector<MemoryDump>(), Dir.Path,
                              &Outcome->DumpError, Error);
          // The board exits once a byte arrives on its serial port.
          if (!Process.SendSerial("\n") && !Failed) {
            *Error = "cannot reach the board's serial port";
            // The byte is sent even after a failed save, but this branch is then skipped, so the
            // first reason stays in *Error.
            Failed = true;
          }
        }
        return !Failed;
      },
      Error);
  // Finish stands first in the condition so that it runs however the reading ended; its first
  // argument tells it whether the run had already failed.
  return Process.Finish(!Read || Failed, Outcome->ExitValue, !Outcome->Log.empty(), Error) && Read && !Failed;
}

}  // namespace tools
