// How the module attaches to the process that loads it: pinned for the life
// of the process, and on Windows bound to the Node-API of whatever executable
// loaded it.
#include "Sorvanti.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#include <delayimp.h>
#else
#include <dlfcn.h>
#endif

namespace sorvanti {
namespace js {

void pinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinModule), &self);
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&pinModule), &info) != 0 && info.dli_fname != nullptr) {
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
    }
#endif
  });
}

}  // namespace js
}  // namespace sorvanti

#if defined(_WIN32)
// The napi_* functions are imported, delay-loaded, from "node.exe" (the import
// library the build makes from node-api-headers' list). The host may be an
// executable of any name (electron.exe, an application's own), and a DLL
// called node.exe may not exist at all: the first call of each function asks
// this hook, which answers with the executable of the process, where the host
// exports Node-API. The approach of node-gyp's delay-load hook.
namespace {
FARPROC WINAPI resolveFromHost(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr ||
      lstrcmpiA(info->szDll, "node.exe") != 0) {
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}
}  // namespace

PfnDliHook __pfnDliNotifyHook2 = resolveFromHost;
#endif
