// Binds a test to the module it runs: the host library linked into the test,
// or the real IA32 image loaded into the test's emulated platform. A test asks
// for a routine by its name where it calls it,
//   EXPECT_EQ(MODULE_ROUTINE(BigNumCompare)(A, 2, B, 2), 0);
// and gets, with the routine's own type, either the host library's routine
// or the image's export of that name. A routine the image does not export yet
// needs one line in Platform/Generic/Pei/Capsule/CapsulePei.def.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "host/platform/ModuleImage.h"
#include "host/platform/Platform.h"

namespace test_common {

// Where a test takes the module's routines from.
enum class Module { HostLibrary, Image };

// "HostLibrary" or "Image", the suffix of a parameterised test's name.
inline const char *ModuleName(Module Which) { return Which == Module::HostLibrary ? "HostLibrary" : "Image"; }
inline void PrintTo(Module Which, std::ostream *Out) { *Out << ModuleName(Which); }
// The name printer of a suite parameterised by the module alone.
inline std::string ModuleTestName(const ::testing::TestParamInfo<Module> &Info) { return ModuleName(Info.param); }
// Both modules, as the values of a parameterised suite.
inline auto BothModules() { return ::testing::Values(Module::HostLibrary, Module::Image); }

// The module under test. One binding is in force at a time, from Bind() until
// it is destroyed; MODULE_ROUTINE reaches the routines of that one.
class ModuleBinding {
 public:
  ModuleBinding() = default;
  ModuleBinding(const ModuleBinding &) = delete;
  ModuleBinding &operator=(const ModuleBinding &) = delete;
  ~ModuleBinding() {
    if (Current_ == this) {
      Current_ = nullptr;
    }
  }

  // Binds Which. For the image, loads it (the module's, or the one at
  // ImagePath: the PI adapter's) into fresh pages of Platform, where it stays
  // while the binding lives. False with a reason in *Error when the image
  // cannot be loaded or another binding is in force.
  [[nodiscard]] bool Bind(Module Which, host::Platform &Platform, std::string *Error,
                          const std::string &ImagePath = host::DefaultImagePath()) {
    if (Current_ != nullptr && Current_ != this) {
      *Error = "another module binding is in force";
      return false;
    }
    Image_.reset();
    Which_ = Which;
    if (Which == Module::Image) {
      Image_ = host::ModuleImage::Load(Platform, ImagePath, Error);
      if (Image_ == nullptr) {
        return false;
      }
    }
    Current_ = this;
    return true;
  }

  Module Which() const { return Which_; }
  // The loaded image; null when the host library is bound.
  const host::ModuleImage *Image() const { return Image_.get(); }

  // The routine Name of the bound module: HostRoutine itself, or the image's
  // export of that name as a pointer of the same type. Throws when no module
  // is bound or the image does not export Name, which GoogleTest reports as
  // the failure of the test that asked.
  template <typename T>
  static T *Routine(T *HostRoutine, const char *Name) {
    if (Current_ == nullptr) {
      throw std::logic_error(std::string("no module is bound to ask for ") + Name);
    }
    if (Current_->Image_ == nullptr) {
      return HostRoutine;
    }
    T *Exported = Current_->Image_->Function<T>(Name);
    if (Exported == nullptr) {
      throw std::runtime_error(std::string("the image does not export ") + Name +
                               " (list it in the image's .def file, Platform/Generic/Pei/*/)");
    }
    return Exported;
  }

 private:
  Module Which_ = Module::HostLibrary;
  std::unique_ptr<host::ModuleImage> Image_;
  inline static ModuleBinding *Current_ = nullptr;
};

// A test body run once on each module, with an emulated platform for the
// routines that take PEI services.
class ModuleTest : public ::testing::TestWithParam<Module> {
 protected:
  void SetUp() override { BindModule(GetParam()); }
  // Binds Which on Platform; a fatal failure when the image cannot be loaded.
  void BindModule(Module Which) {
    std::string Error;
    ASSERT_TRUE(Binding.Bind(Which, Platform, &Error)) << Error;
  }
  EFI_PEI_SERVICES **Services() { return Platform.Services(); }

  host::Platform Platform;
  ModuleBinding Binding;
};

}  // namespace test_common

// The routine Name (a function of the module) from the bound module, with
// Name's own type.
#define MODULE_ROUTINE(Name) (::test_common::ModuleBinding::Routine(&Name, #Name))
