#include "midi/background_sync.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "midi/midi_file_io.h"

BackgroundSync::~BackgroundSync() { stop(); }

void BackgroundSync::noteWritten(int fd, uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  written_ += bytes;
  if (failure_ != 0 || unavailable_ || !stepWaiting()) return;
  if (thread_.joinable()) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  // The thread takes no signal: the program's handlers run where they
  // always ran, and the thread never has to resume an interrupted call.
  sigset_t every;
  sigset_t saved;
  sigfillset(&every);
  pthread_sigmask(SIG_SETMASK, &every, &saved);
  try {
    thread_ = std::thread(&BackgroundSync::run, this, fd);
  } catch (const std::system_error&) {
    unavailable_ = true;  // the final sync does all of it, as without a thread
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

int BackgroundSync::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  const int failure = failure_;
  written_ = 0;
  synced_ = 0;
  stopping_ = false;
  unavailable_ = false;
  failure_ = 0;
  return failure;
}

void BackgroundSync::run(int fd) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || stepWaiting(); });
    if (stopping_) return;
    synced_ = written_;
    lock.unlock();
    const bool synced = midi_file_io::syncData(fd) == 0;
    const int failure = errno;
    lock.lock();
    if (!synced) {
      failure_ = failure != 0 ? failure : EIO;
      return;
    }
  }
}
