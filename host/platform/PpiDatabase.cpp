/*
 * Records installed PPIs and registered notifications as pointers to the caller's own descriptors,
 * and logs the callbacks it runs. Install and Notify walk their list twice, first to check and
 * count it, then to store it, so a refused list changes nothing. A newly stored PPI is matched
 * against the notifications and a newly stored callback against the PPIs, so either side may come
 * first. Callbacks run in the middle of these walks and may re-enter the database.
 */
#include "host/platform/PpiDatabase.h"

#include "host/firmware/Guid.h"
#include "platform-core/FoundationContract.h"

namespace host {

EFI_STATUS PpiDatabase::Install(const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list before installing any of it.
  size_t Count = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; D++) {
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || D->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Count++;
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  if (Count > FOUNDATION_MAXIMUM_PPIS - Ppis_.size()) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; D++) {
    // Stored before its callbacks run, so that a callback can already locate it. Descriptors
    // further down the list are not visible yet.
    Ppis_.push_back(D);
    RunNotifies(D);
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PpiDatabase::Reinstall(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New) {
  if (Old == nullptr || New == nullptr || (New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || New->Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_PEI_PPI_DESCRIPTOR *&Entry : Ppis_) {
    // Matched by descriptor address, not by GUID. New takes over the same slot, so the
    // installation order that Find counts by is kept.
    if (Entry == Old) {
      Entry = New;
      // The loop must end here: a callback that installs a PPI can reallocate Ppis_, which leaves
      // Entry and the loop's iterators dangling.
      RunNotifies(New);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void *PpiDatabase::Find(const EFI_GUID &Guid, uint32_t Instance, const EFI_PEI_PPI_DESCRIPTOR **Descriptor) const {
  for (const EFI_PEI_PPI_DESCRIPTOR *Entry : Ppis_) {
    // Instance counts down over the matches. With the GUID at positions 0, 2 and 5, Instance 1
    // passes position 0 and returns position 2.
    if (SameGuid(*Entry->Guid, Guid)) {
      if (Instance == 0) {
        if (Descriptor != nullptr) {
          *Descriptor = Entry;
        }
        return Entry->Ppi;
      }
      Instance--;
    }
  }
  return nullptr;
}

EFI_STATUS PpiDatabase::Locate(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                               VOID **Ppi) const {
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_PEI_PPI_DESCRIPTOR *Found = nullptr;
  void *Interface = Find(*Guid, Instance, &Found);
  // Found decides, not Interface, because a PPI may be installed with a null interface.
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Descriptor != nullptr) {
    *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Found);
  }
  *Ppi = Interface;
  return EFI_SUCCESS;
}

EFI_STATUS PpiDatabase::Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr uint32_t NotifyKinds = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
  size_t Count = 0;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; D++) {
    if ((D->Flags & NotifyKinds) == 0 || D->Guid == nullptr || D->Notify == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Count++;
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  if (Count > FOUNDATION_MAXIMUM_NOTIFICATIONS - Notifies_.size()) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; D++) {
    Notifies_.push_back(D);
    // A callback registered for a PPI that is already installed runs at once;
    // by index, and only over the PPIs installed before it, since the
    // callback may install more.
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) {
      const size_t Installed = Ppis_.size();
      for (size_t I = 0; I < Installed; I++) {
        const EFI_PEI_PPI_DESCRIPTOR *Ppi = Ppis_[I];
        if (SameGuid(*Ppi->Guid, *D->Guid)) {
          RunNotify(D, Ppi->Ppi);
        }
      }
    }
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  return EFI_SUCCESS;
}

void PpiDatabase::RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, void *Ppi) {
  const EFI_STATUS Status = Descriptor->Notify(Services_, const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Descriptor), Ppi);
  // Logged after the callback returns, so runs nested inside it come earlier in the log. Its
  // status is kept but stops nothing.
  NotifyRuns_.push_back(NotifyRun{Descriptor, Ppi, Status});
}

void PpiDatabase::RunNotifies(const EFI_PEI_PPI_DESCRIPTOR *Installed) {
  // By index: a callback may register further notifications.
  for (size_t I = 0; I < Notifies_.size(); I++) {
    const EFI_PEI_NOTIFY_DESCRIPTOR *D = Notifies_[I];
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && SameGuid(*D->Guid, *Installed->Guid)) {
      RunNotify(D, Installed->Ppi);
    }
  }
}

}  // namespace host
