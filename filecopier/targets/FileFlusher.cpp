#include "filecopier/targets/FileFlusher.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "filecopier/FCUtils.h"
#include "win/errors.h"
#include "win/files.h"

namespace zvfilecopier {

namespace {

// The last error of a call that failed; a failure that left none is still one.
DWORD LastFailure() {
  const DWORD error = GetLastError();
  return error ? error : ERROR_GEN_FAILURE;
}

// 0, or the error of the open or of the flush.
DWORD FlushThroughHandle(const wstring16& inPath) {
  // A folder opens only with backup semantics; a file does too.
  HANDLE h = CreateFileW(inPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFailure();
  const DWORD error = FlushFileBuffers(h) ? 0 : LastFailure();
  CloseHandle(h);
  return error;
}

HRESULT ResultOf(DWORD error) { return error == 0 ? S_OK : HRESULT_FROM_WIN32(error); }

}  // namespace

HRESULT FlushFile(const wstring16& inPath) {
  DWORD error = FlushThroughHandle(inPath);
  if (error != ERROR_ACCESS_DENIED) return ResultOf(error);
  const DWORD attributes = GetFileAttributesW(inPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      !SetFileAttributesW(inPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
    return ResultOf(error);
  error = FlushThroughHandle(inPath);
  if (!SetFileAttributesW(inPath.c_str(), attributes) && error == 0) error = LastFailure();
  return ResultOf(error);
}

void ForEachAtOnce(std::size_t inCount, const std::function<void(std::size_t)>& inWork) {
  // A flush of a file just written waits for the file system's journal to commit it; flushes made
  // at once share one commit. On ext4, 1000 small files took 0.15-0.3 s from 8 threads, 0.07 s
  // from 32, and no less from 64.
  constexpr std::size_t kThreads = 32;
  constexpr std::size_t kFilesPerThread = 16;  // fewer are flushed on this thread alone
  const std::size_t threads = std::min(kThreads, (inCount + kFilesPerThread - 1) / kFilesPerThread);
  FCUtils::ForEachOnThreads(inCount, static_cast<unsigned>(threads), inWork);
}

HRESULT FlushFiles(const std::vector<wstring16>& inPaths) {
  std::vector<HRESULT> results(inPaths.size(), S_OK);
  ForEachAtOnce(inPaths.size(), [&](std::size_t i) { results[i] = FlushFile(inPaths[i]); });
  for (const HRESULT result : results)
    if (FAILED(result)) return result;
  return S_OK;
}

FileFlusher::~FileFlusher() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Changed.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

void FileFlusher::Add(const wstring16& inPath) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Thread.joinable()) {
      try {
        m_Thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to spare: the medium's own flush writes the file out.
        return;
      }
    }
    m_Queue.push_back(inPath);
  }
  m_Changed.notify_all();
}

HRESULT FileFlusher::Finish() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Changed.wait(lock, [this] { return m_Queue.empty() && !m_Busy; });
  return std::exchange(m_Failure, S_OK);
}

void FileFlusher::Run() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    m_Changed.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
    // What is queued is flushed even when stopping: a file the copy handed over is never dropped.
    if (m_Queue.empty()) return;
    const wstring16 path = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_Busy = true;
    lock.unlock();
    const HRESULT flushed = FlushFile(path);
    lock.lock();
    m_Busy = false;
    if (FAILED(flushed) && SUCCEEDED(m_Failure)) m_Failure = flushed;
    m_Changed.notify_all();
  }
}

HandleCloser::~HandleCloser() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Changed.notify_all();
  for (std::thread& thread : m_Threads) thread.join();
  // Queued while no thread could be made.
  for (HANDLE h : m_Queue) CloseHandle(h);
}

void HandleCloser::Add(HANDLE inHandle) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    try {
      while (m_Threads.size() < kThreads) m_Threads.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // The threads made take the queue; with none it is closed here and now.
    }
    if (!m_Threads.empty()) {
      m_Queue.push_back(inHandle);
      inHandle = INVALID_HANDLE_VALUE;
    }
  }
  if (inHandle != INVALID_HANDLE_VALUE) CloseHandle(inHandle);
  m_Changed.notify_all();
}

bool HandleCloser::Busy() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return !m_Queue.empty() || m_Closing;
}

void HandleCloser::Finish() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Changed.wait(lock, [this] { return m_Queue.empty() && !m_Closing; });
}

void HandleCloser::Run() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    m_Changed.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
    if (m_Queue.empty()) return;
    HANDLE h = m_Queue.front();
    m_Queue.pop_front();
    ++m_Closing;
    lock.unlock();
    CloseHandle(h);
    lock.lock();
    --m_Closing;
    if (m_Queue.empty() && !m_Closing) m_Changed.notify_all();
  }
}

}  // namespace zvfilecopier
