/*
 * Runs a libmicrohttpd daemon on its own polling thread and passes each request's path and query
 * to the handler. The library calls back into static functions with the server object as their
 * context. One callback counts new connections in an atomic, and another collects the arguments
 * and queues the reply.
 */
#include "support/keep_alive_server.h"

#include <microhttpd.h>

#include <stdexcept>

namespace tessel::test {

struct KeepAliveServerCallbacks {
  static void on_connection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    // The library also reports closed connections here, so only the start code is counted.
    if (code == MHD_CONNECTION_NOTIFY_STARTED) ++static_cast<KeepAliveServer*>(cls)->connections_;
  }

  static MHD_Result add_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value != nullptr ? value : "";
    return MHD_YES;
  }

  static MHD_Result answer(void* cls, MHD_Connection* conn, const char* url, const char*, const char*, const char*,
                           size_t*, void** request_state) {
    // libmicrohttpd closes the connection after an answer queued on the first call for a
    // request (its body may not have been read yet), so the answer waits for the second call.
    static int seen;
    // The state pointer is null on a request's first call. Only the address of seen matters, as a
    // non-null mark.
    if (*request_state == nullptr) {
      *request_state = &seen;
      return MHD_YES;
    }
    std::map<std::string, std::string> query;
    MHD_get_connection_values(conn, MHD_GET_ARGUMENT_KIND, &add_argument, &query);
    const KeepAliveServer::Reply reply = static_cast<KeepAliveServer*>(cls)->handler_(url, query);
    // The library must copy the body, because reply is gone when this function returns while the
    // sending may still go on.
    MHD_Response* r = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    const MHD_Result q = MHD_queue_response(conn, static_cast<unsigned>(reply.status), r);
    // Gives up only this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(r);
    return q;
  }
};

KeepAliveServer::KeepAliveServer(Handler handler) : handler_(std::move(handler)) {
  // Port 0 picks a free port, which is read back from the daemon below.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
                             &KeepAliveServerCallbacks::answer, this, MHD_OPTION_NOTIFY_CONNECTION,
                             &KeepAliveServerCallbacks::on_connection, this, MHD_OPTION_END);
  if (daemon_ == nullptr) throw std::runtime_error("keep-alive server did not start");
  port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
}

// Stopping the daemon ends its thread before handler_ is destroyed, so no callback can reach a
// dead object.
KeepAliveServer::~KeepAliveServer() { MHD_stop_daemon(daemon_); }

}  // namespace tessel::test
