/*
 * Runs an HTTP peer on one background thread that polls a wake pipe, the listener and the open
 * connections, and answers requests with scripted steps in order. The constructor has the socket
 * listening before it starts that thread. Bytes then go from readfrom into a connection's pending
 * buffer, serve cuts requests out of it, and sendstep writes the answer and may close the
 * connection or set a time for it. The test's thread shares the script and the records under mu_;
 * the connections are the server thread's until the destructor has joined it.
 */
#include "tests/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>

// Stays in conns_ after it closes, with open false, until the destructor frees its SSL. The id is
// its index in closed_ and sent_.
struct ScriptedServer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  int id = 0;
  std::string pending;  // bytes of a request not yet complete
  bool open = true;
  // Set by a step that closes a while after its answer: until then the
  // connection is read but not answered, as a server that has done with
  // it, while the others are served.
  std::chrono::steady_clock::time_point closeat{};
  bool resetatclose = false;
};

namespace {

SSL_CTX* tlscontext(const std::string& certpem, const std::string& keypem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* certbio = BIO_new_mem_buf(certpem.data(), static_cast<int>(certpem.size()));
  BIO* keybio = BIO_new_mem_buf(keypem.data(), static_cast<int>(keypem.size()));
  X509* cert = PEM_read_bio_X509(certbio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keybio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context took its own references to both, so these are released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certbio);
  BIO_free(keybio);
  return ctx;
}

// Bounds every blocking call so that a test never hangs on the peer.
void settimeouts(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

bool ScriptedServer::sendall(Conn* c, std::string_view bytes) {
  while (!bytes.empty()) {
    // Either call may take only part of the bytes, so the loop goes on with the rest. SSL_write
    // has no flag like MSG_NOSIGNAL, which is why run() blocks SIGPIPE for its thread.
    long n = c->ssl ? SSL_write(c->ssl, bytes.data(), static_cast<int>(bytes.size()))
                    : send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Takes mu_ itself, so no caller may hold it. The socket is closed before the record is set, so a
// test woken by changed_ finds it closed already.
void ScriptedServer::markclosed(Conn* c) {
  close(c->fd);
  c->open = false;
  std::lock_guard lock(mu_);
  closed_[c->id] = true;
  changed_.notify_all();
}

ScriptedServer::ScriptedServer(std::string certpem, std::string keypem, int port) {
  if (!certpem.empty()) tls_ = tlscontext(certpem, keypem);
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int on = 1;
  // Lets a fixed port be bound again while connections of an earlier server on it linger in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener_, 16);
  // With port 0 the system picks the port at bind, so the real one is read back for url().
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  // Started last, since run() uses the listener, the pipe and tls_ without a lock. A client may
  // connect before it runs: the backlog holds the connection.
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  if (write(wake_[1], "x", 1) != 1) {
    // The thread then ends only with the process; nothing else to do.
  }
  // Only after the join may conns_ be touched from here, as the server thread uses it without a
  // lock.
  thread_.join();
  for (auto& c : conns_) {
    if (c->ssl) SSL_free(c->ssl);
    if (c->open) close(c->fd);
  }
  conns_.clear();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string ScriptedServer::url(std::string_view target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void ScriptedServer::script(std::vector<Step> steps) {
  std::lock_guard lock(mu_);
  for (Step& s : steps) script_.push_back(std::move(s));
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<int> ScriptedServer::connectionsof() const {
  std::lock_guard lock(mu_);
  return connectionsof_;
}

size_t ScriptedServer::sent(int connection) const {
  std::lock_guard lock(mu_);
  return connection < static_cast<int>(sent_.size()) ? sent_[connection] : 0;
}

int ScriptedServer::accepted() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(closed_.size());
}

// A connection not accepted yet counts as not closed, so a test may ask early and wait for both. A
// close by the server's own script never makes this true.
bool ScriptedServer::closedbyclient(int connection, int waitms) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(waitms), [&] {
    return connection < static_cast<int>(closed_.size()) && closed_[connection];
  });
}

void ScriptedServer::run() {
  // A write to a connection the client closed fails here instead of
  // raising SIGPIPE, which is left to the client code under test.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    // Rebuilt every round: two fixed entries, then the open connections, so polled[i] belongs to
    // fds[i + 2]. The pointers stay good when acceptone() grows conns_, because it holds each Conn
    // by unique_ptr.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<Conn*> polled;
    for (auto& c : conns_) {
      if (!c->open) continue;
      fds.push_back({c->fd, POLLIN, 0});
      polled.push_back(c.get());
    }
    if (poll(fds.data(), fds.size(), closedue()) < 0) continue;
    if (fds[0].revents) return;
    // Comes before the reads, so a connection whose time is up is closed rather than read; the
    // open test in the loop below then skips it.
    closeexpired();
    if (fds[1].revents & POLLIN) acceptone();
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i]->open && fds[i + 2].revents && readfrom(polled[i])) serve(polled[i]);
    }
  }
}

void ScriptedServer::acceptone() {
  auto c = std::make_unique<Conn>();
  c->fd = accept(listener_, nullptr, nullptr);
  if (c->fd < 0) return;
  settimeouts(c->fd);
  {
    std::lock_guard lock(mu_);
    // closed_ and sent_ grow together under one lock, so the count so far is the new id and a
    // valid index into both.
    c->id = static_cast<int>(closed_.size());
    closed_.push_back(false);
    sent_.push_back(0);
  }
  if (tls_) {
    c->ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(c->ssl, c->fd);
    if (SSL_accept(c->ssl) != 1) {
      // The client refused the handshake, as it should an untrusted one.
      markclosed(c.get());
    }
  }
  // Kept even after a failed handshake, so that the destructor frees its SSL; it is counted as
  // accepted and as closed by the client.
  conns_.push_back(std::move(c));
}

// Reads what is there; false when the client has closed the connection.
bool ScriptedServer::readfrom(Conn* c) {
  char buf[16 * 1024];
  long n = c->ssl ? SSL_read(c->ssl, buf, sizeof buf) : recv(c->fd, buf, sizeof buf, 0);
  if (n > 0) {
    c->pending.append(buf, static_cast<size_t>(n));
    return true;
  }
  // An end of stream, an error and a receive timeout all arrive here and are recorded alike as the
  // client's close.
  markclosed(c);
  return false;
}

void ScriptedServer::serve(Conn* c) {
  // One read may bring several requests or part of one: whole ones are taken in turn, and the rest
  // waits in pending. open is tested again each time because sendstep() may have closed the
  // connection.
  for (size_t end; c->open && (end = c->pending.find("\r\n\r\n")) != std::string::npos;) {
    Step step{"HTTP/1.1 599 Unscripted\r\nContent-Length: 0\r\n\r\n"};
    // Worked out anew for each request, since the step just sent may have set closeat. A request
    // that comes after that is recorded but uses up no step.
    bool closing = c->closeat != std::chrono::steady_clock::time_point{};
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer goes out, so a test that has its answer finds the request in
      // requests(). The 4 keeps the blank line's CRLFCRLF.
      requests_.push_back(c->pending.substr(0, end + 4));
      connectionsof_.push_back(c->id);
      if (!closing && !script_.empty()) {
        step = std::move(script_.front());
        script_.pop_front();
      }
      changed_.notify_all();
    }
    c->pending.erase(0, end + 4);
    if (!closing) sendstep(c, step);
  }
}

void ScriptedServer::sendstep(Conn* c, const Step& step) {
  std::string_view rest = step.bytes;
  while (!rest.empty()) {
    // Ten bytes with piece 4 go out as 4, 4 and 2, with two gaps and none after the last. The gaps
    // are slept on the server thread, so no other connection is served meanwhile.
    size_t n = step.piece ? std::min(step.piece, rest.size()) : rest.size();
    if (!sendall(c, rest.substr(0, n))) break;
    rest.remove_prefix(n);
    {
      std::lock_guard lock(mu_);
      sent_[c->id] += n;
    }
    if (!rest.empty() && step.gapms) std::this_thread::sleep_for(std::chrono::milliseconds(step.gapms));
  }
  // Also reached when a send failed: the connection stays polled, and the client's close is then
  // noticed by readfrom().
  if (step.after == After::keep) return;
  if (step.closems == 0) return closeserverside(c, step.reset);
  c->closeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.closems);
  c->resetatclose = step.reset;
}

// A closing server, not a client closing: not recorded as closed by the
// client. A zero linger makes the close a reset.
void ScriptedServer::closeserverside(Conn* c, bool reset) {
  // No shutdown on this path, as it would send a FIN ahead of the reset.
  if (reset) {
    linger now{1, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(c->fd);
    c->open = false;
    return;
  }
  shutdown(c->fd, SHUT_RDWR);
  close(c->fd);
  c->open = false;
}

// The milliseconds until the next close that is due, -1 when none is.
int ScriptedServer::closedue() const {
  using namespace std::chrono;
  int wait = -1;
  for (const auto& c : conns_) {
    if (!c->open || c->closeat == steady_clock::time_point{}) continue;
    // The cast drops the fraction, so 1 is added to keep poll from waking just short of the time:
    // 2.7 ms left gives 3. A time already past is raised to 0, since a negative wait would mean
    // forever.
    auto left = duration_cast<milliseconds>(c->closeat - steady_clock::now()).count() + 1;
    int ms = static_cast<int>(std::max<long long>(left, 0));
    wait = wait < 0 ? ms : std::min(wait, ms);
  }
  return wait;
}

void ScriptedServer::closeexpired() {
  for (auto& c : conns_) {
    bool timed = c->closeat != std::chrono::steady_clock::time_point{};
    if (c->open && timed && std::chrono::steady_clock::now() >= c->closeat)
      closeserverside(c.get(), c->resetatclose);
  }
}

std::string answer(int status, std::string_view fields, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + std::string(fields) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string chunkedanswer(int status, std::string_view fields, const std::vector<std::string>& chunks) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + std::string(fields) +
                    "Transfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    std::string size;
    // Takes the lowest hex digit first and puts each in front: 26 gives "a", then "1a".
    for (size_t n = chunk.size(); n; n >>= 4) size.insert(size.begin(), hex[n & 15]);
    out += size + "\r\n" + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::vector<std::string> linesof(std::string_view request) {
  std::vector<std::string> lines;
  // Ends at the empty line, where end is 0, so a body is never taken for headers; a last line
  // without CRLF is dropped.
  for (size_t end; (end = request.find("\r\n")) != std::string_view::npos && end > 0;) {
    lines.emplace_back(request.substr(0, end));
    request.remove_prefix(end + 2);
  }
  return lines;
}

std::string fieldof(std::string_view request, std::string_view name) {
  std::vector<std::string> lines = linesof(request);
  // Starts at 1 to pass over the request line. The colon must follow the name at once, so "Host"
  // does not match "Hostname: x".
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return std::string(line);
    }
  }
  return {};
}
