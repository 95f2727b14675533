// Syncs the data of a growing output file to the disk on a thread of its
// own while the program goes on writing it, so that the sync that must come
// before the file takes its name finds little left to do. A large output
// otherwise waits for all of its data at the very end.
#ifndef MIDI_BACKGROUND_SYNC_H_
#define MIDI_BACKGROUND_SYNC_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class BackgroundSync {
 public:
  // Bytes written since the last sync that wake the thread; the thread is
  // only started once an output has grown by the first step. The steps are
  // small while the output is: a file of a few megabytes (a MIDI file) then
  // leaves little for the final sync, which the program waits for, and a
  // large one is not synced more often than its size needs.
  static constexpr uint64_t kFirstSyncStep = uint64_t{1} << 20;
  static constexpr uint64_t kSmallStepsUntil = uint64_t{8} << 20;
  static constexpr uint64_t kSyncStep = uint64_t{4} << 20;

  BackgroundSync() = default;
  // Stops the thread as `stop` does.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Counts `bytes` more written to the file `fd` (the same descriptor on
  // every call until `stop`). Once a step of bytes came since the last sync,
  // the thread (started on the first such call, with every signal blocked
  // in it) syncs the file through midi_file_io::syncData. When the thread
  // cannot be started, nothing is synced early and nothing fails.
  void noteWritten(int fd, uint64_t bytes);

  // Waits for a sync that is under way and ends the thread; the descriptor
  // may be closed afterwards. Returns 0, or the errno of a background sync
  // that failed: the data written may then be lost, although a later sync
  // of the same file can report success. Harmless when no thread runs; the
  // object may be used for another file afterwards.
  int stop();

 private:
  // The thread's loop: syncs whenever a step of bytes is waiting, until
  // stopped or a sync failed.
  void run(int fd);

  // Whether the bytes written since the last sync make a step (REQUIRES
  // mutex_ held).
  bool stepWaiting() const {
    const uint64_t step = synced_ < kSmallStepsUntil ? kFirstSyncStep : kSyncStep;
    return written_ - synced_ >= step;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  uint64_t written_ = 0;  // bytes noted since the start
  uint64_t synced_ = 0;   // of them, those covered by the last sync begun
  bool stopping_ = false;
  bool unavailable_ = false;  // the thread could not be started
  int failure_ = 0;           // errno of a failed sync
};

#endif  // MIDI_BACKGROUND_SYNC_H_
