#include "platform/http/connections_curl.h"

#include <algorithm>

// A mark is cleared only by a connection quiet for twice as long as the
// peer's closes have been seen to take, so that one still open a moment
// before its close does not clear it.
bool ConnectionPolicy::fresh(const std::string& peer) {
  std::optional<Clock::duration> closesafter = run_.closesafter(peer);
  if (!closesafter) return false;
  Clock::duration kept = std::max<Clock::duration>(soon, 2 * *closesafter);
  Clock::time_point now = Clock::now();
  for (const auto& [s, socket] : sockets_) {
    if (socket.peer != peer || socket.answers == 0 || now - socket.lastanswer < kept || !socketquiet(s))
      continue;
    run_.keepsconnections(peer);
    return false;
  }
  return true;
}

void ConnectionPolicy::opened(curl_socket_t s, const std::string& peer) { sockets_[s] = Socket{peer}; }

void ConnectionPolicy::answered(int localport) {
  auto it = sockets_.find(find(localport));
  if (it == sockets_.end()) return;
  ++it->second.answers;
  it->second.lastanswer = Clock::now();
}

void ConnectionPolicy::choosing(bool on) {
  choosing_ = on;
  if (!on) return;
  chosen_ = CURL_SOCKET_BAD;
  heard_ = -1;
}

void ConnectionPolicy::closing(curl_socket_t s) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  if (choosing_) learn(it->second, Clock::now());
  if (s == chosen_) {
    std::int64_t datain = socketdatain(s);
    heard_ = datainatsend_ < 0 || datain < 0 ? -1 : datain - datainatsend_;
    chosen_ = CURL_SOCKET_BAD;
  }
  sockets_.erase(it);
}

bool ConnectionPolicy::mayreuse(int localport) {
  choosing_ = false;
  auto it = sockets_.find(find(localport));
  if (it == sockets_.end()) return true;
  if (!socketquiet(it->first)) {
    learn(it->second, Clock::now());
    return false;
  }
  // Nothing waits on it, so every byte taken in so far was read as an
  // earlier answer: what comes from here on answers this request.
  chosen_ = it->first;
  chosensocket_ = it->second;
  sentat_ = Clock::now();
  datainatsend_ = socketdatain(it->first);
  return true;
}

bool ConnectionPolicy::closedunanswered(bool tls) {
  if (!tls && heard_ > 0) return false;
  learn(chosensocket_, sentat_);
  return true;
}

// Only a connection that carried one answer and was used again soon
// after it marks its peer: one that carried more shows the peer keeps
// them, one used later may have met an idle timeout. The time until the
// close was seen is kept with the mark.
void ConnectionPolicy::learn(const Socket& s, Clock::time_point used) {
  if (s.answers == 1 && used - s.lastanswer < soon)
    run_.closedafteranswer(s.peer, Clock::now() - s.lastanswer);
}

// A socket's local port stays what it is once it is bound: asked once, not
// at every request.
curl_socket_t ConnectionPolicy::find(int localport) {
  for (auto& [s, socket] : sockets_) {
    if (socket.localport == 0) socket.localport = socketport(s);
    if (socket.localport == localport) return s;
  }
  return CURL_SOCKET_BAD;
}
