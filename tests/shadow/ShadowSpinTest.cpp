// A failed ReInstallPpi during shadowing halts the module for good: it spins
// on a volatile flag that only a debugger can clear. Run in a child process,
// which must still be spinning, inside the flash image's code, long after
// the failure, until it is killed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/platform/Boot.h"
#include "host/platform/EmulatedFileLoaderPpi.h"

namespace shadow_test {
namespace {

// What the child reports through the pipe.
constexpr char kReInstallEntered = 'R';
constexpr char kReturned = 'X';  // the callback came back: no spin
constexpr char kSetUpFailed = 'E';

[[noreturn]] void RunChild(int Report) {
  host::Platform Platform;
  std::string Error;
  auto Flash = host::FlashModule::PlaceFile(Platform, host::DefaultFfsPath(), &Error);
  if (Flash == nullptr || Flash->Enter() != EFI_SUCCESS) {
    (void)!write(Report, &kSetUpFailed, 1);
    _exit(2);
  }
  Platform.InjectStatus(host::Service::ReInstallPpi, EFI_OUT_OF_RESOURCES);
  Platform.SetCallObserver([Report](host::Service Which) {
    if (Which == host::Service::ReInstallPpi) {
      (void)!write(Report, &kReInstallEntered, 1);
    }
  });
  host::EmulatedFileLoaderPpi Loader(Platform);
  (void)Loader.Install();
  (void)!write(Report, &kReturned, 1);
  _exit(3);
}

// The next byte from Fd within Milliseconds; 0 when none came.
char NextByte(int Fd, int Milliseconds) {
  pollfd P{Fd, POLLIN, 0};
  char Byte = 0;
  if (poll(&P, 1, Milliseconds) == 1 && (P.revents & POLLIN) && read(Fd, &Byte, 1) == 1) {
    return Byte;
  }
  return 0;
}

TEST(ShadowSpin, ReInstallPpiFailureSpinsUntilKilled) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(Pipe[0]);
    RunChild(Pipe[1]);
  }
  close(Pipe[1]);

  // The child reaches the failing ReInstallPpi (a generous bound: it only
  // guards against a hung set-up).
  EXPECT_EQ(NextByte(Pipe[0], 60000), kReInstallEntered);
  // Well after the failure it has neither returned nor exited.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(NextByte(Pipe[0], 0), 0);
  int Status = 0;
  EXPECT_EQ(waitpid(Child, &Status, WNOHANG), 0) << "the child ended instead of spinning";

  // Where it spins: in the module's code in flash. Skipped where the
  // system does not let a parent trace its child.
  if (ptrace(PTRACE_ATTACH, Child, nullptr, nullptr) == 0) {
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    user_regs_struct Registers{};
    ASSERT_EQ(ptrace(PTRACE_GETREGS, Child, nullptr, &Registers), 0);
    EXPECT_GE(static_cast<uint32_t>(Registers.eip), host::kFlashBase);
    EXPECT_LT(static_cast<uint32_t>(Registers.eip), host::kFlashBase + host::kFlashSize);
    (void)ptrace(PTRACE_DETACH, Child, nullptr, nullptr);
  } else {
    std::printf("ptrace unavailable here; the spinning address is not checked\n");
  }

  ASSERT_EQ(kill(Child, SIGKILL), 0);
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL);
  close(Pipe[0]);
}

}  // namespace
}  // namespace shadow_test
