// The two answers the archiver observer gives when its owner does not override the question.
#include "archiver/ZVArchiverObserver.h"

namespace ZrvGenericArchiver {

void ZVArchiverObserver::CopyError(const wstring16& /*file*/, DWORD /*error*/, bool& retry, bool& skip) {
  retry = true;
  skip = false;
}

void ZVArchiverObserver::FileAlreadyExists(const wstring16& /*file*/, bool& overwrite) { overwrite = false; }

}  // namespace ZrvGenericArchiver
