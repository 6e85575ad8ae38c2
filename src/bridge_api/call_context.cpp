/*
 * Adds and enters a context at a depth this thread has not reached before; if allocation throws,
 * it returns null and the depth stays unchanged.
 */
#include "bridge_api/call_context.h"

#include <new>

CallContext* HostThread::EnterNewDepth() noexcept {
  try {
    contexts_.push_back(std::make_unique<CallContext>());
  } catch (...) {
    return nullptr;
  }
  ++depth_;
  return contexts_.back().get();
}
