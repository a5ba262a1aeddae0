// The lock that stands for the PC's interrupt flag: the main flow holds it
// while the program has interrupts off, and every interrupt (a reader's
// receive interrupt, the main flow's timer tick) runs under it.
#pragma once

#include <mutex>

namespace palven {

class InterruptLock {
public:
    void lock() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() {
        held_ = false;
        mutex_.unlock();
    }
    // Whether the calling thread holds it.
    static bool held() { return held_; }

private:
    std::mutex mutex_;
    static inline thread_local bool held_ = false;
};

}  // namespace palven
