#include "tools/capsule-board/BoardSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "board/BoardMemoryMap.h"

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

std::string DefaultRom() {
  const char *Override = std::getenv("CAPSULE_BOARD_ROM");
  return Override != nullptr ? Override : CAPSULE_BOARD_ROM_PATH;
}

bool WriteBytes(const fs::path &Path, const void *Data, size_t Size, std::string *Error) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(static_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  if (!File) {
    *Error = "cannot write " + Path.string();
    return false;
  }
  return true;
}

// The regions painted in list order into runs that do not overlap, adjacent
// runs joined: QEMU refuses overlapping loader images and applies them in an
// order of its own, so the driver resolves overlaps as the emulator does.
std::map<uint64_t, std::vector<uint8_t>> PaintRegions(const std::vector<Region> &Regions) {
  std::map<uint64_t, std::vector<uint8_t>> Runs;
  for (const Region &R : Regions) {
    if (R.Bytes.empty()) {
      continue;
    }
    const uint64_t Begin = R.Base, End = R.Base + R.Bytes.size();
    // Cut what the new region covers out of the runs it overlaps.
    auto It = Runs.lower_bound(Begin);
    if (It != Runs.begin()) {
      --It;
    }
    while (It != Runs.end() && It->first < End) {
      const uint64_t RunBegin = It->first, RunEnd = It->first + It->second.size();
      if (RunEnd <= Begin) {
        ++It;
        continue;
      }
      std::vector<uint8_t> Bytes = std::move(It->second);
      It = Runs.erase(It);
      if (RunBegin < Begin) {
        Runs.emplace(RunBegin, std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + (Begin - RunBegin)));
      }
      if (RunEnd > End) {
        It = Runs.emplace(End, std::vector<uint8_t>(Bytes.begin() + (End - RunBegin), Bytes.end())).first;
      }
    }
    Runs.emplace(Begin, R.Bytes);
  }
  // Join runs that touch.
  for (auto It = Runs.begin(); It != Runs.end();) {
    auto Next = std::next(It);
    if (Next != Runs.end() && It->first + It->second.size() == Next->first) {
      It->second.insert(It->second.end(), Next->second.begin(), Next->second.end());
      Runs.erase(Next);
    } else {
      It = Next;
    }
  }
  return Runs;
}

// Reads from Fd into Pending and moves whole lines to Lines; false at end of file.
bool ReadLines(int Fd, std::string *Pending, std::vector<std::string> *Lines) {
  char Buffer[4096];
  const ssize_t Got = read(Fd, Buffer, sizeof(Buffer));
  if (Got <= 0) {
    return false;
  }
  Pending->append(Buffer, static_cast<size_t>(Got));
  for (size_t End; (End = Pending->find('\n')) != std::string::npos;) {
    std::string Line = Pending->substr(0, End);
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Lines->push_back(Line);
    Pending->erase(0, End + 1);
  }
  return true;
}

// A QMP connection on a unix socket: capabilities negotiated, then commands
// sent one at a time, each answered by a "return" or an "error".
class QmpClient {
 public:
  ~QmpClient() {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  bool Connect(const std::string &Path, std::string *Error) {
    Fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    std::snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Path.c_str());
    if (Fd_ < 0 || connect(Fd_, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0) {
      *Error = "cannot connect to QEMU's QMP socket " + Path;
      return false;
    }
    json Reply;
    return Receive(&Reply, Error) && Execute(json{{"execute", "qmp_capabilities"}}, Error);
  }
  bool Execute(const json &Command, std::string *Error) {
    const std::string Text = Command.dump() + "\r\n";
    if (write(Fd_, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) {
      *Error = "cannot write to QEMU's QMP socket";
      return false;
    }
    for (;;) {
      json Reply;
      if (!Receive(&Reply, Error)) {
        return false;
      }
      if (Reply.contains("return")) {
        return true;
      }
      if (Reply.contains("error")) {
        *Error = "QMP " + Command.value("execute", std::string()) + " failed: " + Reply["error"].dump();
        return false;
      }
      // An event: wait on for the answer.
    }
  }

 private:
  bool Receive(json *Reply, std::string *Error) {
    for (;;) {
      if (!Lines_.empty()) {
        *Reply = json::parse(Lines_.front(), nullptr, false);
        Lines_.erase(Lines_.begin());
        if (!Reply->is_discarded()) {
          return true;
        }
        continue;
      }
      if (!ReadLines(Fd_, &Pending_, &Lines_)) {
        *Error = "QEMU closed its QMP socket";
        return false;
      }
    }
  }
  int Fd_ = -1;
  std::string Pending_;
  std::vector<std::string> Lines_;
};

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

uint64_t LowRamBytes(uint32_t MemoryMiB) {
  const uint64_t Bytes = static_cast<uint64_t>(MemoryMiB) << 20;
  // The pc machine keeps RAM below 4 GiB up to 3 GiB once there is 3.5 GiB or more.
  return Bytes >= 0xE0000000ull ? 0xC0000000ull : Bytes;
}

bool CheckPlacement(const MachineOptions &Machine, const BoardInputs &Inputs, std::string *Error) {
  const uint64_t RamEnd = LowRamBytes(Machine.MemoryMiB);
  if (RamEnd < BOARD_MINIMUM_RAM) {
    *Error = "the board needs at least " + std::to_string(BOARD_MINIMUM_RAM >> 20) + " MiB of memory";
    return false;
  }
  auto Check = [&](const char *What, uint64_t Base, uint64_t Size) {
    if (Size == 0) {
      return true;
    }
    std::string Why;
    if (Base < BOARD_LOW_MEMORY_END) {
      Why = "lies below 1 MiB, where the board keeps its own data";
    } else if (Base + Size > RamEnd) {
      Why = "reaches past the end of RAM at " + Hex(RamEnd);
    } else if (Base < FOUNDATION_MEMORY_END && FOUNDATION_MEMORY_BASE < Base + Size) {
      Why = "overlaps the board's Foundation memory " + Hex(FOUNDATION_MEMORY_BASE) + "-" +
            Hex(FOUNDATION_MEMORY_END - 1);
    } else {
      return true;
    }
    *Error = std::string(What) + " " + Hex(Base) + "+" + Hex(Size) + " " + Why;
    return false;
  };
  if (Inputs.HasRange && !Check("the range", Inputs.RangeBase, Inputs.RangeSize)) {
    return false;
  }
  for (const Region &R : Inputs.Regions) {
    if (!Check("a region", R.Base, R.Bytes.size())) {
      return false;
    }
  }
  return true;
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
  const std::string Rom = Machine.Rom.empty() ? DefaultRom() : Machine.Rom;
  if (access(Rom.c_str(), R_OK) != 0) {
    *Error = "cannot read the board's ROM " + Rom;
    return false;
  }
  TemporaryDirectory Dir;
  if (Dir.Path.empty()) {
    *Error = "cannot make a temporary directory";
    return false;
  }

  std::vector<std::string> Args = {Qemu,         "-machine", "pc",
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
  size_t RunIndex = 0;
  for (const auto &[Base, Bytes] : PaintRegions(Inputs.Regions)) {
    const fs::path File = Dir.Path / ("region-" + std::to_string(RunIndex++) + ".bin");
    Written = Written && WriteBytes(File, Bytes.data(), Bytes.size(), Error);
    Args.push_back("-device");
    Args.push_back("loader,file=" + File.string() + ",addr=" + Hex(Base) + ",force-raw=on");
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
        Failed = !Qmp.Connect(QmpPath.string(), Error);
        for (const MemoryDump &D : Outcome->Report ? Dumps(*Outcome->Report) : std::vector<MemoryDump>()) {
          if (Failed) {
            break;
          }
          Failed = !Qmp.Execute(
              json{{"execute", "pmemsave"}, {"arguments", {{"val", D.Base}, {"size", D.Size}, {"filename", D.Path}}}},
              Error);
        }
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
