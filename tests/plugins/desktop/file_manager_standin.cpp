/*
 * Plays the desktop's file manager on the session bus and records the URI lists it is asked to
 * show. The constructor claims the bus name and starts a thread only if that succeeds; otherwise
 * conn_ is null again. The thread handles the messages, and shown_ is shared with callers under
 * m_.
 */
#include "file_manager_standin.hpp"

#include <dbus/dbus.h>

namespace quillbox::testing {

FileManagerStandin::FileManagerStandin() {
  DBusError err;
  dbus_error_init(&err);
  conn_ = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (conn_ == nullptr) {
    dbus_error_free(&err);
    return;
  }
  // libdbus would otherwise end the whole process when a shared bus connection is lost.
  dbus_connection_set_exit_on_disconnect(conn_, FALSE);
  if (dbus_bus_request_name(conn_, "org.freedesktop.FileManager1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&err);
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
    conn_ = nullptr;
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

// The thread uses conn_, so it is joined before the connection is closed. It sees stop_ after at
// most about 50 ms of waiting.
FileManagerStandin::~FileManagerStandin() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (conn_ != nullptr) {
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
  }
}

std::vector<std::vector<std::string>> FileManagerStandin::shown() const {
  std::lock_guard l(m_);
  return shown_;
}

void FileManagerStandin::loop() {
  while (!stop_ && dbus_connection_read_write(conn_, 50)) {
    while (DBusMessage* msg = dbus_connection_pop_message(conn_)) {
      if (dbus_message_is_method_call(msg, "org.freedesktop.FileManager1", "ShowItems")) {
        std::vector<std::string> uris;
        DBusMessageIter it, arr;
        if (dbus_message_iter_init(msg, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
          dbus_message_iter_recurse(&it, &arr);
          while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRING) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&arr, &s);
            // The text belongs to the message, so it is copied before the message is released.
            uris.emplace_back(s);
            dbus_message_iter_next(&arr);
          }
        }
        {
          // Recorded before the reply goes out, so a caller that has its answer also finds the
          // entry in shown().
          std::lock_guard l(m_);
          shown_.push_back(uris);
        }
        DBusMessage* reply = dbus_message_new_method_return(msg);
        dbus_connection_send(conn_, reply, nullptr);
        dbus_message_unref(reply);
      } else if (dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        DBusMessage* reply = dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "not offered by the stand-in");
        dbus_connection_send(conn_, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(msg);
    }
  }
}

}  // namespace quillbox::testing
