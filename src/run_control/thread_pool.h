#pragma once

#include <functional>
#include <memory>

// Threads that do their owner's work and know nothing of what it is. The
// owner makes the pool with the one function that does a piece of work,
// says how many threads it wants at work, pokes the pool when work has come,
// and stops it by letting it go. The threads start as they are wanted and
// end when the pool does.
//
// What a thread shares with the pool (its counts and the work function) it
// holds through a shared pointer, and the function holds what it needs the
// same way: a thread that a device holds up past the pool's end touches
// nothing that is gone. The pool's end waits a moment for its threads, and
// no longer.
class thread_pool {
 public:
  // What a call of the work function did.
  enum class worked {
    nothing,  // there was nothing to do: the thread sleeps until poked
    one,      // it did a piece
    one_more  // it did a piece, and left more than one thread can do
  };

  thread_pool(unsigned most, std::function<worked()> work);
  ~thread_pool();
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;

  // At least `threads` at work, never more than `most`. When the system
  // will start no more, or memory runs out, the pool goes on with those it
  // has and wants no more: it never throws.
  void want(unsigned threads) noexcept;
  // How many are at work now.
  unsigned running() const;
  // Work has come: one sleeping thread looks for it, or all of them.
  void poke();
  void poke_all();

  struct shared;

 private:
  std::shared_ptr<shared> shared_;
};
