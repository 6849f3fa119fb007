// LoopContext: what the connections of one event loop share, made with the loop by the
// server (server.cpp) and handed to each connection it deals to that loop: the
// settings they follow, and the list of them that a graceful stop walks.
//
//   LoopContext context({.access_log = true}, [&] { OneLoopDrained(); });
//   asio::co_spawn(loop, ServeConnection(std::move(socket), peer, handler, context), ...);
//   ...on the loop's thread: context.BeginStop();
//
// Thread-safety: used on its loop's thread alone; the server reads finished() once the
// loop has stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <boost/intrusive/list.hpp>

namespace platform::http {

struct LoopSettings {
  bool access_log = false;  // one log line per answered request
};

// A connection as the stop sees it. Joins the list on construction, leaves it on
// destruction.
class LoopMember : public boost::intrusive::list_base_hook<
                       boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  // Ends the connection now if it waits between requests; one that serves a request
  // sees stopping() and ends after its answer.
  virtual void StopIfIdle() = 0;

 protected:
  LoopMember() = default;
  ~LoopMember() = default;
};

class LoopContext {
 public:
  // `drained` runs on the loop's thread once a stop has begun and no connection is
  // left.
  LoopContext(LoopSettings settings, std::function<void()> drained)
      : settings_(settings), drained_(std::move(drained)) {}
  LoopContext(const LoopContext&) = delete;
  LoopContext& operator=(const LoopContext&) = delete;

  [[nodiscard]] const LoopSettings& settings() const { return settings_; }
  // A stop has begun: no connection takes another request.
  [[nodiscard]] bool stopping() const { return stopping_; }
  // Answers completed since the stop began.
  [[nodiscard]] std::uint64_t finished() const { return finished_; }

  void Join(LoopMember& member) { members_.push_back(member); }
  // Called by a connection as it ends, after it has left the list.
  void Left() {
    if (stopping_ && members_.empty()) Drained();
  }
  // Called by a connection when an answer is complete.
  void Answered() {
    if (stopping_) ++finished_;
  }

  // Ends the idle connections and lets the others end after their answers.
  void BeginStop() {
    stopping_ = true;
    for (auto it = members_.begin(); it != members_.end();) (it++)->StopIfIdle();
    if (members_.empty()) Drained();
  }

 private:
  void Drained() {
    if (drained_) std::exchange(drained_, nullptr)();
  }

  using Members = boost::intrusive::list<LoopMember, boost::intrusive::constant_time_size<false>>;

  LoopSettings settings_;
  std::function<void()> drained_;
  Members members_;
  bool stopping_ = false;
  std::uint64_t finished_ = 0;
};

}  // namespace platform::http
