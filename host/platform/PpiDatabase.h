// The Foundation's PPI database: the PPIs installed, in installation order,
// the notifications registered, and the callbacks run as the PPIs they name
// are installed. The services table's InstallPpi, ReInstallPpi, LocatePpi and
// NotifyPpi come here once fault injection has let them through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/PeiServices.h"

namespace host {

// A notification callback the Foundation ran, and what it returned.
struct NotifyRun {
  const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor;
  const void *Ppi;
  EFI_STATUS Status;
};

class PpiDatabase {
 public:
  // Services is the pointer the callbacks receive.
  explicit PpiDatabase(EFI_PEI_SERVICES **Services) : Services_(Services) {}
  PpiDatabase(const PpiDatabase &) = delete;
  PpiDatabase &operator=(const PpiDatabase &) = delete;

  // InstallPpi: EFI_INVALID_PARAMETER, installing nothing, for a null list or
  // one with a descriptor that lacks the PPI flag or a GUID;
  // EFI_OUT_OF_RESOURCES, installing nothing, when the list would pass
  // FOUNDATION_MAXIMUM_PPIS. Otherwise each descriptor up to the one flagged
  // last is installed in turn (it must outlive the database) and the callbacks
  // that name its GUID run.
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List);
  // ReInstallPpi: New takes the place of Old's first instance and the
  // callbacks that name New's GUID run; EFI_NOT_FOUND when Old is not
  // installed, EFI_INVALID_PARAMETER for a null descriptor or a New without
  // the PPI flag or a GUID.
  EFI_STATUS Reinstall(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New);
  // LocatePpi: the Instance-th PPI (from 0) of Guid in *Ppi and, when
  // Descriptor is given, its descriptor; EFI_NOT_FOUND when there is none,
  // EFI_INVALID_PARAMETER for a null Guid or Ppi.
  EFI_STATUS Locate(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) const;
  // NotifyPpi: EFI_INVALID_PARAMETER, registering nothing, for a null list or
  // one with a descriptor that has neither notify flag, no GUID or no
  // callback; EFI_OUT_OF_RESOURCES, registering nothing, when the list would
  // pass FOUNDATION_MAXIMUM_NOTIFICATIONS. Otherwise each is registered in
  // turn; a callback whose PPI is already installed runs at once, and again
  // for each PPI of its GUID installed later. A dispatch notification never
  // runs: this Foundation has no dispatcher.
  EFI_STATUS Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *List);

  // Locate() for the host; null when not installed.
  void *Find(const EFI_GUID &Guid, uint32_t Instance = 0, const EFI_PEI_PPI_DESCRIPTOR **Descriptor = nullptr) const;
  size_t InstalledCount() const { return Ppis_.size(); }
  size_t NotifyCount() const { return Notifies_.size(); }
  // Registered notify descriptors, in registration order.
  const std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> &NotifyDescriptors() const { return Notifies_; }
  // Every callback run so far, with its result.
  const std::vector<NotifyRun> &NotifyRuns() const { return NotifyRuns_; }

 private:
  void RunNotifies(const EFI_PEI_PPI_DESCRIPTOR *Installed);
  void RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, void *Ppi);

  EFI_PEI_SERVICES **Services_;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Ppis_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Notifies_;
  std::vector<NotifyRun> NotifyRuns_;
};

}  // namespace host
