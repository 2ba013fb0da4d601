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
#include <fstream>
#include <thread>

#include "board/BoardMemoryMap.h"
#include "tools/capsule-board/QmpClient.h"
#include "tools/common/OutputFile.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFourGiB = 0x100000000ull;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The program to run: an explicit path, CAPSULE_BOARD_QEMU, or
// qemu-system-i386 found on PATH. Empty when there is none.
std::string FindQemu(const std::string &Given) {
  std::string Name = Given;
  if (Name.empty() && std::getenv("CAPSULE_BOARD_QEMU") != nullptr) {
    Name = std::getenv("CAPSULE_BOARD_QEMU");
  }
  if (Name.empty()) {
    Name = "qemu-system-i386";
  }
  if (Name.find('/') != std::string::npos) {
    return access(Name.c_str(), X_OK) == 0 ? Name : std::string();
  }
  const char *Path = std::getenv("PATH");
  std::string Dirs = Path != nullptr ? Path : "/usr/bin:/bin";
  for (size_t Start = 0; Start <= Dirs.size();) {
    size_t End = Dirs.find(':', Start);
    if (End == std::string::npos) {
      End = Dirs.size();
    }
    const std::string Candidate = Dirs.substr(Start, End - Start) + "/" + Name;
    if (End > Start && access(Candidate.c_str(), X_OK) == 0) {
      return Candidate;
    }
    Start = End + 1;
  }
  return std::string();
}

bool WriteBytes(const fs::path &Path, const void *Data, size_t Size, std::string *Error) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(static_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  File.close();
  if (!File) {
    *Error = "cannot write " + Path.string();
    return false;
  }
  return true;
}

// The processor models QEMU lists ("x86 NAME ..." lines of -cpu help);
// empty when it cannot be asked.
std::vector<std::string> CpuModels(const std::string &Qemu) {
  std::vector<std::string> Models;
  std::string Quoted;
  for (char C : Qemu) {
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
    if (!Saved) {
      return false;
    }
    Writable = Writable && (!ToFile || File.Commit(&Failure));
    if (!Writable && DumpError->empty()) {
      *DumpError = Failure;
    }
  }
  return true;
}

struct TemporaryDirectory {
  fs::path Path;
  TemporaryDirectory() {
    char Template[] = "/tmp/capsule-board-XXXXXX";
    const char *Made = mkdtemp(Template);
    Path = Made != nullptr ? Made : "";
  }
  ~TemporaryDirectory() {
    std::error_code Ignored;
    if (!Path.empty()) {
      fs::remove_all(Path, Ignored);
    }
  }
};

}  // namespace

std::string BoardRomPath(const MachineOptions &Machine) {
  const char *Override = std::getenv("CAPSULE_BOARD_ROM");
  return !Machine.Rom.empty() ? Machine.Rom : Override != nullptr ? Override : CAPSULE_BOARD_ROM_PATH;
}

uint64_t LowRamBytes(uint32_t MemoryMiB) {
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
  const std::string Qemu = Model == MachineOptions().Cpu ? std::string() : FindQemu(Machine.Qemu);
  const std::vector<std::string> Models = Qemu.empty() ? std::vector<std::string>() : CpuModels(Qemu);
  if (!Models.empty() && std::find(Models.begin(), Models.end(), Model) == Models.end()) {
    return "--cpu " + Machine.Cpu + ": QEMU has no processor model '" + Model +
           "' (qemu-system-i386 -cpu help lists them)";
  }
  return "";
}

LayoutLimits BoardLayoutLimits(const MachineOptions &Machine) {
  LayoutLimits Limits;
  Limits.End = LowRamBytes(Machine.MemoryMiB);
  Limits.EndName = "the end of RAM at " + Hex(Limits.End);
  Limits.RegionStart = BOARD_LOW_MEMORY_END;
  Limits.RegionStartName = "1 MiB (0x100000)";
  Limits.RegionStartWhy = "where the board keeps its own data";
  Limits.RangeFromRegionStart = true;
  Limits.ReservedBase = FOUNDATION_MEMORY_BASE;
  Limits.ReservedEnd = FOUNDATION_MEMORY_END;
  Limits.ReservedName =
      "the board's Foundation memory " + Hex(FOUNDATION_MEMORY_BASE) + "-" + Hex(FOUNDATION_MEMORY_END - 1);
  return Limits;
}

bool RunBoard(const MachineOptions &Machine, const BoardInputs &Inputs,
              const std::function<std::vector<MemoryDump>(const json &)> &Dumps, BoardOutcome *Outcome,
              std::string *Error) {
  const std::string Qemu = FindQemu(Machine.Qemu);
  if (Qemu.empty()) {
    *Error =
        "qemu-system-i386 not found: install QEMU (Debian: qemu-system-x86; ./scripts/setup installs it) or "
        "name it in CAPSULE_BOARD_QEMU";
    return false;
  }
  const std::string Rom = BoardRomPath(Machine);
  if (access(Rom.c_str(), R_OK) != 0) {
    *Error = "cannot read the board's ROM " + Rom;
    return false;
  }
  TemporaryDirectory Dir;
  if (Dir.Path.empty()) {
    *Error = "cannot make a temporary directory";
    return false;
  }

  std::vector<std::string> Args = {Qemu,         "-machine", Inputs.Memory != nullptr ? "pc,memory-backend=ram" : "pc",
                                   "-accel",     "tcg",      "-cpu",
                                   Machine.Cpu,  "-m",       std::to_string(Machine.MemoryMiB),
                                   "-bios",      Rom,        "-nodefaults",
                                   "-display",   "none",     "-serial",
                                   "stdio",      "-monitor", "none",
                                   "-no-reboot", "-device",  "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  auto AddInput = [&](const std::string &Name, const void *Data, size_t Size) {
    const fs::path File = Dir.Path / ("input-" + Name);
    if (!WriteBytes(File, Data, Size, Error)) {
      return false;
    }
    Args.push_back("-fw_cfg");
    Args.push_back(std::string("name=") + BOARD_FW_CFG_PREFIX + Name + ",file=" + File.string());
    return true;
  };
  const uint32_t Mode = Inputs.BootMode;
  // Always named, so that a run never takes the platform from a boot block.
  const uint8_t Platform = Inputs.PiPlatform ? 1 : 0;
  bool Written = AddInput("boot-mode", &Mode, sizeof(Mode)) && AddInput("platform", &Platform, 1);
  if (Inputs.Variable) {
    const uint64_t Value = *Inputs.Variable;
    Written = Written && AddInput("variable", &Value, sizeof(Value));
  }
  if (Inputs.HasRange) {
    const uint64_t Range[2] = {Inputs.RangeBase, Inputs.RangeSize};
    Written = Written && AddInput("range", Range, sizeof(Range));
  }
  for (size_t I = 0; I < Inputs.Keys.size(); I++) {
    Written = Written && AddInput("key" + std::to_string(I), Inputs.Keys[I].data(), Inputs.Keys[I].size());
  }
  if (Inputs.PrimaryKeyOnly) {
    const uint8_t Policy = *Inputs.PrimaryKeyOnly;
    Written = Written && AddInput("policy", &Policy, 1);
  }
  if (!Inputs.Fault.empty()) {
    Written = Written && AddInput("fault", Inputs.Fault.data(), Inputs.Fault.size());
  }
  const fs::path QmpPath = Dir.Path / "qmp.sock";
  if (Dumps) {
    Written = Written && AddInput("hold", "1", 1);
    Args.push_back("-qmp");
    Args.push_back("unix:" + QmpPath.string() + ",server=on,wait=off");
  }
  if (Inputs.Memory != nullptr) {
    // Guest RAM mapped from the image, private: the run's writes never reach the file.
    if (Inputs.Memory->MemoryMiB() != Machine.MemoryMiB) {
      *Error = "the board's memory image is not the machine's size";
      return false;
    }
    Args.push_back("-object");
    Args.push_back("memory-backend-file,id=ram,size=" + std::to_string(Machine.MemoryMiB) +
                   "M,mem-path=" + Inputs.Memory->Path() + ",share=off");
  }
  if (!Written) {
    return false;
  }

  int In[2], Out[2];
  if (pipe(In) != 0 || pipe(Out) != 0) {
    *Error = "cannot make pipes for QEMU";
    return false;
  }
  const fs::path ErrorLog = Dir.Path / "qemu-stderr.txt";
  const pid_t Child = fork();
  if (Child < 0) {
    *Error = "cannot start QEMU";
    return false;
  }
  if (Child == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    const int Err = open(ErrorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Err >= 0) {
      dup2(Err, 2);
    }
    close(In[1]);
    close(Out[0]);
    std::vector<char *> Argv;
    for (std::string &A : Args) {
      Argv.push_back(A.data());
    }
    Argv.push_back(nullptr);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  close(In[0]);
  close(Out[1]);
  signal(SIGPIPE, SIG_IGN);

  const auto Deadline = Clock::now() + std::chrono::seconds(Machine.TimeoutSeconds);
  std::string Pending;
  bool Failed = false;
  for (bool Open = true; Open && !Failed;) {
    pollfd Wait = {Out[0], POLLIN, 0};
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0) {
      *Error = "the board did not finish within " + std::to_string(Machine.TimeoutSeconds) + " seconds";
      Failed = true;
      break;
    }
    if (poll(&Wait, 1, static_cast<int>(Left < 1000 ? Left : 1000)) <= 0) {
      continue;
    }
    std::vector<std::string> Lines;
    Open = ReadLines(Out[0], &Pending, &Lines);
    for (const std::string &Line : Lines) {
      Outcome->Log.push_back(Line);
      if (!Line.empty() && Line.front() == '{') {
        json Report = json::parse(Line, nullptr, false);
        if (!Report.is_discarded()) {
          Outcome->Report = std::move(Report);
        }
      } else if (Line.rfind("board: exception", 0) == 0) {
        Outcome->Exception = Line.substr(std::strlen("board: exception "));
      } else if (Line.rfind("board: exit ", 0) == 0) {
        Outcome->ExitValue = std::atoi(Line.c_str() + 12);
      } else if (Line == "board: holding for the driver" && Dumps) {
        QmpClient Qmp;
        Failed = !Qmp.Connect(QmpPath.string(), Error) ||
                 !SaveDumps(Qmp, Outcome->Report ? Dumps(*Outcome->Report) : std::vector<MemoryDump>(), Dir.Path,
                            &Outcome->DumpError, Error);
        // The board exits once a byte arrives on its serial port.
        if (write(In[1], "\n", 1) != 1 && !Failed) {
          *Error = "cannot reach the board's serial port";
          Failed = true;
        }
      }
    }
  }
  close(In[1]);
  close(Out[0]);
  if (Failed) {
    kill(Child, SIGKILL);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (Failed) {
    return false;
  }
  const int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  // isa-debug-exit makes QEMU exit with 2 * value + 1.
  if (Code == 127 && Outcome->Log.empty()) {
    *Error = "cannot run " + Qemu;
    return false;
  }
  if (Code > 0 && (Code & 1) == 1 && (Code >> 1) == Outcome->ExitValue) {
    return true;
  }
  std::ifstream Stderr(ErrorLog);
  std::string FirstLine;
  std::getline(Stderr, FirstLine);
  if (!FirstLine.empty()) {
    *Error = "QEMU failed: " + FirstLine;
  } else if (Code == 0) {
    *Error = "the board stopped without an exit value (the processor reset: a triple fault?)";
  } else {
    *Error = "QEMU ended with status " + std::to_string(Code) + " and no exit value from the board";
  }
  return false;
}

}  // namespace tools
