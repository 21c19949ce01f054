// The last error on POSIX: a thread-local Windows error number, and the errno
// that it was translated from, for the system's own words.
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/socket.h"

namespace kq::platform {
namespace {

// Keeps two thread-local pairs: the current error with its errno, and a pending pair that a
// translation leaves behind. ErrorFromErrno turns an errno into a Windows number and parks both
// through KeepErrno; the next SetLastError on that thread adopts the errno if its number matches,
// and empties the pending pair either way. LastErrorText prefers the adopted errno's wording and
// falls back to ErrorText, which works from the number alone. A translated number therefore has to
// reach SetLastError before another translation or another error is set, or the original wording
// is lost.
thread_local uint32_t t_last_error = kErrorSuccess;
thread_local int t_last_errno = 0;
// The errno of the latest translation, waiting for the SetLastError of its
// number.
thread_local int t_pending_errno = 0;
thread_local uint32_t t_pending_error = kErrorSuccess;

// strerror's buffer may be shared between threads.
std::mutex g_strerror_mutex;

// Copies the text while the lock is held, since a later strerror call may overwrite the buffer.
std::string ErrnoText(int errno_value) {
  std::lock_guard<std::mutex> lock(g_strerror_mutex);
  const char* text = std::strerror(errno_value);
  return text != nullptr ? std::string(text) : std::string();
}

// The errno that a Windows number stands for; 0 when none fits.
int ErrnoOf(uint32_t error) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound: return ENOENT;
    case kErrorAccessDenied: return EACCES;
    case kErrorInvalidHandle: return EBADF;
    case kErrorNotEnoughMemory: return ENOMEM;
    case kErrorInvalidAccess: return EINVAL;
    case kErrorGenFailure: return EIO;
    case kErrorSharingViolation:
    case kErrorBusy: return EBUSY;
    case kErrorInvalidFunction: return ENOTTY;
    case kErrorInvalidParameter: return EINVAL;
    case kErrorDeviceNotConnected: return ENXIO;
    case kErrorFileExists:
    case kErrorAlreadyExists: return EEXIST;
    case kErrorDiskFull: return ENOSPC;
    case kWsaInterrupted: return EINTR;
    case kWsaAccessDenied: return EACCES;
    case kWsaTooManySockets: return EMFILE;
    case kWsaAddrInUse: return EADDRINUSE;
    case kWsaAddrNotAvailable: return EADDRNOTAVAIL;
    case kWsaNetUnreachable: return ENETUNREACH;
    case kWsaConnAborted: return ECONNABORTED;
    case kWsaConnReset: return ECONNRESET;
    case kWsaNoBuffers: return ENOBUFS;
    case kWsaTimedOut: return ETIMEDOUT;
    case kWsaConnRefused: return ECONNREFUSED;
    case kWsaHostUnreachable: return EHOSTUNREACH;
    default: return 0;
  }
}

}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t error) {
  t_last_error = error;
  // After ErrorFromErrno(ENOTDIR) returns 2, SetLastError(2) keeps ENOTDIR, while
  // SetLastError(203) stores 0, so the text of an unrelated errno is not attached to it.
  t_last_errno = error != kErrorSuccess && error == t_pending_error ? t_pending_errno : 0;
  // Emptied even on a mismatch, so that a later SetLastError(2) from our own code cannot pick up
  // an old errno.
  t_pending_errno = 0;
  t_pending_error = kErrorSuccess;
}

std::string LastErrorText() {
  if (t_last_error == kErrorSuccess) return {};
  if (t_last_errno != 0) {
    std::string text = ErrnoText(t_last_errno);
    if (!text.empty()) return text;
  }
  return ErrorText(t_last_error);
}

std::string ErrorText(uint32_t error) {
  switch (error) {
    case kErrorSuccess: return {};
    case kErrorOutOfPaper: return "The printer is out of paper";
    case kErrorHandleEof: return "Reached the end of the file";
    case kErrorModuleNotFound: return "The library cannot be found";
    case kErrorProcNotFound: return "The library lacks the entry point";
    case kErrorEnvVarNotFound: return "The environment variable is not set";
    case kWsaDisconnected: return "The peer closed the connection";
    case kWsaHostNotFound: return ::gai_strerror(EAI_NONAME);
    default: break;
  }
  if (const int e = ErrnoOf(error); e != 0) return ErrnoText(e);
  // Keeps the result non-empty when no errno fits: 9999 gives "Unknown error 9999".
  return "Unknown error " + std::to_string(error);
}

uint32_t KeepErrno(int errno_value, uint32_t translated) {
  t_pending_errno = errno_value;
  t_pending_error = translated;
  return translated;
}

uint32_t ErrorFromErrno(int errno_value) {
  uint32_t error;
  switch (errno_value) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    case ENOTDIR:
      error = kErrorFileNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      error = kErrorAccessDenied;
      break;
    case ENOMEM:
      error = kErrorNotEnoughMemory;
      break;
    case ENOSPC:
      error = kErrorDiskFull;
      break;
    case EEXIST:
      error = kErrorFileExists;
      break;
    // Errnos without a case share number 31, but KeepErrno still holds the original, so
    // LastErrorText can word them differently.
    default:
      error = kErrorGenFailure;
      break;
  }
  return KeepErrno(errno_value, error);
}

}  // namespace kq::platform
