// The steps every run of the board in QEMU takes, for the commands that
// build their runs from them (run and replay through RunBoard, update through
// its cycle): finding QEMU, the machine's arguments, a scratch folder, and
// one QEMU process whose serial port is read line by line as it prints.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/capsule-board/BoardSession.h"

namespace tools {

// The program to run: an explicit path, CAPSULE_BOARD_QEMU, or
// qemu-system-i386 found on PATH. False with a one-line reason when there is none.
bool FindQemu(const std::string &Given, std::string *Qemu, std::string *Error);

// QEMU's arguments for the board's machine: the pc machine under TCG with
// Machine's processor and memory, no default devices, no display, the serial
// port on standard input and output, no monitor, and the isa-debug-exit
// device at BOARD_DEBUG_EXIT_PORT. The caller adds how the board boots
// (-bios, or the flash) and its inputs. Element 2 is -machine's value.
std::vector<std::string> MachineArguments(const std::string &Qemu, const MachineOptions &Machine);

// One input for the board through fw_cfg: Size bytes at Data written to
// Dir/"input-<Name>", and the -fw_cfg arguments that name it
// BOARD_FW_CFG_PREFIX Name appended to *Args. False with the reason when the
// file cannot be written (*Args then unchanged).
bool AddFwCfgInput(const std::filesystem::path &Dir, const std::string &Name, const void *Data, size_t Size,
                   std::vector<std::string> *Args, std::string *Error);

// A folder of its own under /tmp, removed with everything in it at the end.
struct TemporaryDirectory {
  std::filesystem::path Path;  // empty when it could not be made
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
};

// One QEMU process: started with its standard error in a file, its serial
// port read a line at a time, ended and judged by the board's exit value.
class QemuProcess {
 public:
  QemuProcess() = default;
  QemuProcess(const QemuProcess &) = delete;
  QemuProcess &operator=(const QemuProcess &) = delete;
  ~QemuProcess();

  // Starts Args (Args[0] the program) with standard error into ErrorLog.
  bool Start(const std::vector<std::string> &Args, const std::filesystem::path &ErrorLog, std::string *Error);

  // Calls OnLine with each serial line (without its line end) as it arrives,
  // until QEMU closes the port or OnLine returns false (QEMU is then
  // stopped). False with a reason when TimeoutSeconds pass first, or when
  // OnLine returned false and set *Error.
  bool ReadSerial(uint32_t TimeoutSeconds, const std::function<bool(const std::string &)> &OnLine, std::string *Error);

  // Writes Text to the board's serial port.
  bool SendSerial(const std::string &Text);

  // Ends the process (killed when Kill) and waits for it. True when QEMU
  // exited through the debug-exit device with ExitValue, the value the
  // board's "board: exit N" line named; false with a reason otherwise (QEMU
  // failed to run, reset the board without a value, or ended otherwise).
  bool Finish(bool Kill, int ExitValue, bool SawOutput, std::string *Error);

 private:
  pid_t Child_ = -1;
  int In_ = -1;
  int Out_ = -1;
  std::string Program_;
  std::filesystem::path ErrorLog_;
};

}  // namespace tools
