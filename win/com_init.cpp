#include "win/com_init.h"

#include <windows.h>
#include <objbase.h>

namespace korvanta {

namespace {

// Balances a successful CoInitializeEx when the thread ends normally. A
// thread that already has another apartment (RPC_E_CHANGED_MODE) keeps it:
// ShellExecuteW works there too, and it is not ours to end.
struct comApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  comApartment() = default;
  comApartment(const comApartment&) = delete;
  comApartment& operator=(const comApartment&) = delete;
  ~comApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

void ensureComOnThisThread() { thread_local comApartment apartment; }

}  // namespace korvanta
