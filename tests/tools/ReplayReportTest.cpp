// The replay's exit, as both tools judge it from what the services answered:
// an error by its sign, as the module judges statuses; a warning is none; a
// fault ends the replay with its own reason.
#include <gtest/gtest.h>

#include <optional>

#include "tools/common/ReplayReport.h"

namespace tools_test {
namespace {

using host::UpdateStep;

TEST(ReplayReport, AnErrorAnsweredIsAFailureAndAWarningIsNot) {
  // An empty optional keeps a service that was never called apart from one that answered
  // EFI_SUCCESS, whose value is 0.
  const std::optional<EFI_STATUS> kNotCalled;
  struct Case {
    const char *Name;
    std::optional<EFI_STATUS> Check, Coalesce, Authenticate, CreateState;
    const char *Failure;
  };
  // Warnings are nonzero but leave the top bit clear (EFI_WARN_DELETE_FAILURE is 2), while errors
  // set it, so a plain nonzero test would fail the warning rows. Where both services return
  // EFI_NOT_FOUND, only the service's name in the text shows that the earlier one was picked.
  const Case Cases[] = {
      {"AllSucceed", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, ""},
      {"OnlyTheFirstTwoCalled", EFI_SUCCESS, EFI_SUCCESS, kNotCalled, kNotCalled, ""},
      {"WarningsAreNoErrors", EFI_WARN_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_SUCCESS, EFI_WARN_DELETE_FAILURE, ""},
      {"TheFirstErrorIsNamed", EFI_NOT_FOUND, EFI_NOT_FOUND, kNotCalled, kNotCalled,
       "CheckCapsuleUpdate returned EFI_NOT_FOUND"},
      {"AnErrorAfterAWarning", EFI_WARN_UNKNOWN_GLYPH, EFI_BUFFER_TOO_SMALL, kNotCalled, kNotCalled,
       "CapsuleCoalesce returned EFI_BUFFER_TOO_SMALL"},
      {"TheLastService", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES,
       "CapsuleCreateState returned EFI_OUT_OF_RESOURCES"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Made anew for each case, so no step's answer carries over into the next row.
    tools::ReplayOutcome Outcome;
    const std::pair<UpdateStep, std::optional<EFI_STATUS>> Answers[] = {
        {UpdateStep::CheckCapsuleUpdate, C.Check},
        {UpdateStep::CapsuleCoalesce, C.Coalesce},
        {UpdateStep::CapsuleAuthenticate, C.Authenticate},
        {UpdateStep::CapsuleCreateState, C.CreateState}};
    for (const auto &[Step, Status] : Answers) {
      // For a service not called, Ran is false and the EFI_SUCCESS below is only a filler.
      Outcome.Report[Step].Ran = Status.has_value();
      Outcome.Report[Step].Status = Status.value_or(EFI_SUCCESS);
    }
    // An empty string means no failure.
    EXPECT_EQ(tools::ReplayFailure(Outcome), C.Failure);
  }
}

TEST(ReplayReport, AFaultIsAFailureWithItsOwnReason) {
  tools::ReplayOutcome Outcome;
  Outcome.Report[UpdateStep::CheckCapsuleUpdate].Ran = true;
  host::MemoryFault Fault;
  Fault.Address = 0x30000000;
  host::RecordFault(&Outcome.Report, UpdateStep::CapsuleCoalesce, Fault);
  // Ran is set on the faulted step too, so the null expected below cannot be put down to a service
  // that never ran.
  Outcome.Report[UpdateStep::CapsuleCoalesce].Ran = true;
  EXPECT_EQ(tools::ReplayFailure(Outcome), Outcome.Report.Reason);
  // rfind from position 0 matches only at the start, making this a prefix test.
  EXPECT_EQ(Outcome.Report.Reason.rfind("CapsuleCoalesce faulted on ", 0), 0u) << Outcome.Report.Reason;
  EXPECT_TRUE(tools::ReplayJson(Outcome)["coalesce"].is_null());
}

}  // namespace
}  // namespace tools_test
