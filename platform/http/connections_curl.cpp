#include "platform/http/connections_curl.h"

HttpRun::Reuse ConnectionPolicy::reusefor(const std::string& peer) {
  bool closeseach = run_.closeseach(peer);
  bool haskept = false, seenkept = false;
  for (const auto& [s, socket] : sockets_) {
    if (socket.peer != peer || socket.answers == 0) continue;
    haskept = true;
    if (closeseach && Clock::now() - socket.lastanswer >= soon && socketquiet(s)) seenkept = true;
  }
  return run_.reusefor(peer, haskept, seenkept);
}

void ConnectionPolicy::opened(curl_socket_t s, const std::string& peer) { sockets_[s] = Socket{peer}; }

void ConnectionPolicy::answered(int localport) {
  auto it = sockets_.find(find(localport));
  if (it == sockets_.end()) return;
  ++it->second.answers;
  it->second.lastanswer = Clock::now();
}

void ConnectionPolicy::closing(curl_socket_t s) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  if (choosing_) foundclosed(it->second);
  sockets_.erase(it);
}

bool ConnectionPolicy::mayreuse(int localport) {
  choosing_ = false;
  chosen_ = Socket{};
  auto it = sockets_.find(find(localport));
  if (it == sockets_.end()) return true;
  chosen_ = it->second;
  if (socketquiet(it->first)) return true;
  foundclosed(chosen_);
  return false;
}

void ConnectionPolicy::crossed() { foundclosed(chosen_); }

// Only a close soon after an answer marks its peer; a connection that
// carried more than one answer shows the peer keeps them.
void ConnectionPolicy::foundclosed(const Socket& s) {
  if (s.answers == 1 && Clock::now() - s.lastanswer < soon) run_.closedafteranswer(s.peer);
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
