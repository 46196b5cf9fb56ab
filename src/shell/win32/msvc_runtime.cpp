// The few pieces of Microsoft's C++ runtime that the WebView2 SDK's static loader calls and that
// MinGW-w64 does not have: the stack-cookie check, the indirect-call guard, thread-safe static
// initialisation and the allocation operators under their Microsoft names. With them the loader
// links into the one executable, and no loader DLL has to ship beside it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

extern "C" {

// The loader's functions compare their stack cookie with this value on return. It starts as the
// well-known default and is made unpredictable before main, when no loader function can be on
// the stack.
uintptr_t __security_cookie = 0x00002B992DDFA232ull;

void __security_check_cookie(uintptr_t cookie) {
  if (cookie == __security_cookie) return;
  // A smashed stack: end the process at once, as the system's fail-fast does.
  __asm__ volatile("int $0x29" : : "c"(2));  // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
  __builtin_unreachable();
}

extern int _Init_thread_epoch;
extern const IMAGE_TLS_DIRECTORY64 _tls_used;
extern ULONG _tls_index;
}

// Built without control-flow guard tables, so the guarded indirect call simply jumps to its target
// (in rax). The epoch of thread-safe statics is per thread: it lives in the executable's TLS
// template, where the loader reaches it through its section-relative offset.
__asm__(
    ".text\n"
    ".p2align 4\n"
    "tl_guard_dispatch_icall:\n"
    "  jmp *%rax\n"
    ".section .rdata,\"dr\"\n"
    ".globl __guard_dispatch_icall_fptr\n"
    ".p2align 3\n"
    "__guard_dispatch_icall_fptr:\n"
    "  .quad tl_guard_dispatch_icall\n"
    ".section .tls$,\"dw\"\n"
    ".globl _Init_thread_epoch\n"
    ".p2align 2\n"
    "_Init_thread_epoch:\n"
    "  .long 0x80000000\n"
    ".text\n");

namespace {

__attribute__((constructor)) void RandomiseCookie() {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  uintptr_t c = static_cast<uintptr_t>(counter.QuadPart);
  c ^= (static_cast<uintptr_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  c ^= static_cast<uintptr_t>(::GetCurrentProcessId()) << 16;
  c ^= static_cast<uintptr_t>(::GetCurrentThreadId());
  c ^= reinterpret_cast<uintptr_t>(&c);
  c &= 0x0000FFFFFFFFFFFFull;  // the runtime's cookies keep the top bits clear
  if (c == 0x00002B992DDFA232ull || c == 0) c = 0x00002B992DDFA233ull;
  __security_cookie = c;
}

// A static's guard: 0 not yet initialised, -1 being initialised by some thread, otherwise the
// epoch at which it was initialised. initMu guards the guards and globalEpoch.
SRWLOCK initMu = SRWLOCK_INIT;
CONDITION_VARIABLE initDone = CONDITION_VARIABLE_INIT;
int globalEpoch = INT_MIN;

int& ThreadEpoch() {
  auto* blocks = reinterpret_cast<char**>(__readgsqword(0x58));  // the thread's TLS array
  uintptr_t offset =
      reinterpret_cast<uintptr_t>(&_Init_thread_epoch) - _tls_used.StartAddressOfRawData;
  return *reinterpret_cast<int*>(blocks[_tls_index] + offset);
}

}  // namespace

extern "C" void _Init_thread_header(int* guard) {
  ::AcquireSRWLockExclusive(&initMu);
  if (*guard == 0) {
    *guard = -1;  // this thread initialises
  } else {
    while (*guard == -1) {
      ::SleepConditionVariableSRW(&initDone, &initMu, INFINITE, 0);
      if (*guard == 0) {  // the other thread gave up: this one tries
        *guard = -1;
        ::ReleaseSRWLockExclusive(&initMu);
        return;
      }
    }
    ThreadEpoch() = globalEpoch;
  }
  ::ReleaseSRWLockExclusive(&initMu);
}

extern "C" void _Init_thread_footer(int* guard) {
  ::AcquireSRWLockExclusive(&initMu);
  ++globalEpoch;
  *guard = globalEpoch;
  ThreadEpoch() = globalEpoch;
  ::ReleaseSRWLockExclusive(&initMu);
  ::WakeAllConditionVariable(&initDone);
}

// operator new(size_t, const std::nothrow_t&), operator delete(void*), operator new[](size_t),
// operator delete[](void*) and std::nothrow, under the names Microsoft's compiler gives them.
// The loader is built without exceptions: a failed plain allocation ends the process.
void* MsvcNewNothrow(size_t n, const void*) __asm__("\"??2@YAPEAX_KAEBUnothrow_t@std@@@Z\"");
void* MsvcNewNothrow(size_t n, const void*) {
  return std::malloc(n != 0 ? n : 1);
}
void MsvcDelete(void* p) __asm__("\"??3@YAXPEAX@Z\"");
void MsvcDelete(void* p) {
  std::free(p);
}
void* MsvcNewArray(size_t n) __asm__("\"??_U@YAPEAX_K@Z\"");
void* MsvcNewArray(size_t n) {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) std::abort();
  return p;
}
void MsvcDeleteArray(void* p) __asm__("\"??_V@YAXPEAX@Z\"");
void MsvcDeleteArray(void* p) {
  std::free(p);
}
extern "C" const char msvcNothrow __asm__("\"?nothrow@std@@3Unothrow_t@1@B\"") = 0;
