// FileFlusher: flushes files already written, one after another on a thread of its own, while the
// copy goes on with the next ones. A large file's bytes then reach the disk while the rest of the
// medium is copied, and the medium's last flush has that much less to wait for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

namespace zvfilecopier {

// Flushes one written file to its disk; answers the failure's HRESULT, or S_OK. A read-only file
// (the copy keeps its source's attribute) loses the attribute for the time of its flush, as Windows
// flushes a file only through a handle that may write it.
HRESULT FlushFile(const wstring16& inPath);
// Runs `inWork` for each index below `inCount` on up to 32 threads at once, this one among them (a
// thread for every 16 indexes): flushes made at once share the file system's journal commit.
void ForEachAtOnce(std::size_t inCount, const std::function<void(std::size_t)>& inWork);
// Flushes every file (or folder) named, on several threads at once: the disk then writes out many
// of them together, where one after another each waits for its own write. The first failure.
HRESULT FlushFiles(const std::vector<wstring16>& inPaths);

class FileFlusher {
 public:
  FileFlusher() = default;
  ~FileFlusher();
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  // Queues the file's flush (the thread starts with the first). A file that cannot be opened or
  // flushed is a failure that Finish answers.
  void Add(const wstring16& inPath);
  // Waits for every queued flush; answers the first failure since the last Finish, then starts over.
  HRESULT Finish();

 private:
  void Run();

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<wstring16> m_Queue;
  bool m_Busy = false;  // a flush taken from the queue is running
  bool m_Stop = false;
  HRESULT m_Failure = S_OK;
  std::thread m_Thread;
};

// Closes handles on a few threads of its own. A replaced file's earlier copy, held open across the
// rename that replaces it, is freed at its handle's close: on a volume that discards what it frees,
// each free waits on the disk, and the rename would wait with it.
class HandleCloser {
 public:
  HandleCloser() = default;
  // Closes what is queued.
  ~HandleCloser();
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

  // Queues the handle's close, from any thread (the threads start with the first); without a thread
  // to spare it is closed at once.
  void Add(HANDLE inHandle);
  // Whether a handle is queued or closing.
  bool Busy();
  // Waits until every handle queued is closed.
  void Finish();

 private:
  void Run();

  static constexpr std::size_t kThreads = 4;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<HANDLE> m_Queue;
  std::size_t m_Closing = 0;  // handles taken from the queue, not yet closed
  bool m_Stop = false;
  std::vector<std::thread> m_Threads;
};

}  // namespace zvfilecopier
