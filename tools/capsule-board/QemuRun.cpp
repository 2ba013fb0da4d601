/*
 * Finds QEMU, prepares its inputs and command line, and runs it as a child process whose serial
 * port is a pair of pipes. The free functions only search, write files and build arguments; the
 * child starts in QemuProcess. Its calls go in order: Start, ReadSerial with SendSerial as needed,
 * then Finish, which turns the exit status into a verdict. Child_, In_ and Out_ are -1 while there
 * is nothing to kill or close, so the destructor ends a started run that never reached Finish and
 * does nothing after one that did.
 */
#include "tools/capsule-board/QemuRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "board/BoardMemoryMap.h"
#include "tools/capsule-board/QmpClient.h"

namespace tools {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool FindQemu(const std::string &Given, std::string *Qemu, std::string *Error) {
  std::string Name = Given;
  if (Name.empty() && std::getenv("CAPSULE_BOARD_QEMU") != nullptr) {
    Name = std::getenv("CAPSULE_BOARD_QEMU");
  }
  if (Name.empty()) {
    Name = "qemu-system-i386";
  }
  Qemu->clear();
  // A name with a slash is tested as it stands and never looked up on PATH.
  if (Name.find('/') != std::string::npos) {
    if (access(Name.c_str(), X_OK) == 0) {
      *Qemu = Name;
    }
  } else {
    const char *Path = std::getenv("PATH");
    const std::string Dirs = Path != nullptr ? Path : "/usr/bin:/bin";
    // "/usr/bin:/bin" gives 0 to 8, then 9 to 13; Start is then 14, past the size of 13, and the
    // search ends. An empty entry, which a shell would take as the current folder, is skipped.
    for (size_t Start = 0; Start <= Dirs.size() && Qemu->empty();) {
      size_t End = Dirs.find(':', Start);
      if (End == std::string::npos) {
        End = Dirs.size();
      }
      const std::string Candidate = Dirs.substr(Start, End - Start) + "/" + Name;
      if (End > Start && access(Candidate.c_str(), X_OK) == 0) {
        *Qemu = Candidate;
      }
      Start = End + 1;
    }
  }
  if (Qemu->empty()) {
    *Error =
        "qemu-system-i386 not found: install QEMU (Debian: qemu-system-x86; ./scripts/setup installs it) or "
        "name it in CAPSULE_BOARD_QEMU";
    return false;
  }
  return true;
}

bool AddFwCfgInput(const fs::path &Dir, const std::string &Name, const void *Data, size_t Size,
                   std::vector<std::string> *Args, std::string *Error) {
  const fs::path File = Dir / ("input-" + Name);
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(static_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  // Closed before the test, so that a failure to flush the last bytes counts too.
  Out.close();
  if (!Out) {
    *Error = "cannot write " + File.string();
    return false;
  }
  Args->push_back("-fw_cfg");
  Args->push_back(std::string("name=") + BOARD_FW_CFG_PREFIX + Name + ",file=" + File.string());
  return true;
}

std::vector<std::string> MachineArguments(const std::string &Qemu, const MachineOptions &Machine) {
  // The serial port takes standard input and output, the two ends that Start replaces with its
  // pipes.
  return {Qemu,          "-machine", "pc",
          "-accel",      "tcg",      "-cpu",
          Machine.Cpu,   "-m",       std::to_string(Machine.MemoryMiB),
          "-nodefaults", "-display", "none",
          "-serial",     "stdio",    "-monitor",
          "none",        "-device",  "isa-debug-exit,iobase=0xf4,iosize=0x04"};
}

TemporaryDirectory::TemporaryDirectory() {
  // A writable array, because mkdtemp puts the chosen name over the X's.
  char Template[] = "/tmp/capsule-board-XXXXXX";
  const char *Made = mkdtemp(Template);
  Path = Made != nullptr ? Made : "";
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error code remove_all reports a failure here instead of throwing out of a destructor.
  std::error_code Ignored;
  if (!Path.empty()) {
    fs::remove_all(Path, Ignored);
  }
}

QemuProcess::~QemuProcess() {
  // The test matters beyond tidiness: kill with -1 would signal every process the user may signal.
  if (Child_ > 0) {
    kill(Child_, SIGKILL);
    waitpid(Child_, nullptr, 0);
  }
  for (int Fd : {In_, Out_}) {
    if (Fd >= 0) {
      close(Fd);
    }
  }
}

bool QemuProcess::Start(const std::vector<std::string> &Args, const fs::path &ErrorLog, std::string *Error) {
  int In[2], Out[2];
  if (pipe(In) != 0 || pipe(Out) != 0) {
    *Error = "cannot make pipes for QEMU";
    return false;
  }
  Program_ = Args.front();
  ErrorLog_ = ErrorLog;
  Child_ = fork();
  if (Child_ < 0) {
    *Error = "cannot start QEMU";
    return false;
  }
  if (Child_ == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    const int Err = open(ErrorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Err >= 0) {
      dup2(Err, 2);
    }
    close(In[1]);
    close(Out[0]);
    std::vector<char *> Argv;
    for (const std::string &A : Args) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    execv(Argv[0], Argv.data());
    // Reached only when execv fails. _exit leaves the parent's copied buffers and exit handlers
    // alone, and Finish looks for the 127.
    _exit(127);
  }
  // The child's ends must be closed here: while this process held Out[1], ReadSerial would never
  // see the stream end.
  close(In[0]);
  close(Out[1]);
  In_ = In[1];
  Out_ = Out[0];
  // For the whole process: a write to a QEMU that is gone now fails, and SendSerial returns false,
  // instead of the signal ending the tool.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

bool QemuProcess::ReadSerial(uint32_t TimeoutSeconds, const std::function<bool(const std::string &)> &OnLine,
                             std::string *Error) {
  const auto Deadline = Clock::now() + std::chrono::seconds(TimeoutSeconds);
  std::string Pending;
  for (bool Open = true; Open;) {
    pollfd Wait = {Out_, POLLIN, 0};
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0) {
      *Error = "the board did not finish within " + std::to_string(TimeoutSeconds) + " seconds";
      return false;
    }
    if (poll(&Wait, 1, static_cast<int>(Left < 1000 ? Left : 1000)) <= 0) {
      continue;
    }
    std::vector<std::string> Lines;
    Open = ReadLines(Out_, &Pending, &Lines);
    for (const std::string &Line : Lines) {
      if (!OnLine(Line)) {
        // *Error must be empty on entry, since only its text tells a wanted stop from a failure.
        return Error->empty();
      }
    }
  }
  return true;
}

bool QemuProcess::SendSerial(const std::string &Text) {
  return write(In_, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
}

bool QemuProcess::Finish(bool Kill, int ExitValue, bool SawOutput, std::string *Error) {
  close(In_);
  close(Out_);
  In_ = Out_ = -1;
  if (Kill) {
    kill(Child_, SIGKILL);
  }
  int Status = 0;
  waitpid(Child_, &Status, 0);
  Child_ = -1;
  // *Error is left as it is, so a caller that kills the run keeps its own reason.
  if (Kill) {
    return false;
  }
  const int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  // 127 is also 2 * 63 + 1, the status for exit value 63, so it means a failed execv only when the
  // board printed nothing.
  if (Code == 127 && !SawOutput) {
    *Error = "cannot run " + Program_;
    return false;
  }
  // isa-debug-exit makes QEMU exit with 2 * value + 1.
  if (Code > 0 && (Code & 1) == 1 && (Code >> 1) == ExitValue) {
    return true;
  }
  std::ifstream Stderr(ErrorLog_);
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
