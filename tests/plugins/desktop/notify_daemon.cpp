/*
 * Plays the desktop's notification service on the session bus and records the app name, summary
 * and body of each Notify call. The constructor claims the bus name and starts the thread only on
 * success; otherwise conn_ is null again. The thread reads the messages and answers them, or holds
 * Notify calls back in silent mode. Callers read copies of the records under m_, while the call
 * count is atomic.
 */
#include "notify_daemon.hpp"

#include <dbus/dbus.h>

namespace quillbox::testing {

NotifyDaemon::NotifyDaemon(bool silent) : silent_(silent) {
  DBusError err;
  dbus_error_init(&err);
  conn_ = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (conn_ == nullptr) {
    dbus_error_free(&err);
    return;
  }
  dbus_connection_set_exit_on_disconnect(conn_, FALSE);
  // Without queueing, a name that already has an owner fails at once instead of leaving this
  // object waiting in line.
  int r = dbus_bus_request_name(conn_, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
  if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&err);
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
    conn_ = nullptr;
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

// Joining comes first because loop() uses conn_ until it returns.
NotifyDaemon::~NotifyDaemon() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (conn_ != nullptr) {
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
  }
}

std::vector<NotifyDaemon::Shown> NotifyDaemon::shown() const {
  std::lock_guard l(m_);
  return shown_;
}

void NotifyDaemon::loop() {
  std::vector<DBusMessage*> unanswered;
  dbus_uint32_t next_id = 1;
  while (!stop_ && dbus_connection_read_write(conn_, 50)) {
    while (DBusMessage* msg = dbus_connection_pop_message(conn_)) {
      const char* iface = "org.freedesktop.Notifications";
      if (dbus_message_is_method_call(msg, iface, "Notify")) {
        // Counted before the record is stored, so calls() can briefly be ahead of the size of
        // shown().
        ++calls_;
        const char *app = "", *icon = "", *summary = "", *body = "";
        dbus_uint32_t replaces = 0;
        DBusMessageIter it;
        if (dbus_message_iter_init(msg, &it)) {
          // Moves on even when the type does not match, so one odd argument leaves its own default
          // "" but does not shift the ones after it.
          auto next_string = [&](const char** out) {
            if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&it, out);
            dbus_message_iter_next(&it);
          };
          next_string(&app);
          if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(&it, &replaces);
          dbus_message_iter_next(&it);
          next_string(&icon);
          next_string(&summary);
          next_string(&body);
        }
        {
          // The pointers reach into msg; Shown's strings copy the text while the message is still
          // held.
          std::lock_guard l(m_);
          shown_.push_back({app, summary, body});
        }
        if (silent_) {
          // The message keeps its reference here, and continue skips the unref below; the
          // references are dropped after the loop. Other methods are still answered in silent
          // mode.
          unanswered.push_back(msg);
          continue;
        }
        DBusMessage* reply = dbus_message_new_method_return(msg);
        // Ids start at 1 because the notification protocol does not allow 0 as an id.
        dbus_uint32_t id = next_id++;
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        dbus_connection_send(conn_, reply, nullptr);
        dbus_message_unref(reply);
      } else if (dbus_message_is_method_call(msg, iface, "GetServerInformation")) {
        DBusMessage* reply = dbus_message_new_method_return(msg);
        const char *name = "standin", *vendor = "quillbox", *version = "1", *spec = "1.2";
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &vendor, DBUS_TYPE_STRING, &version,
                                 DBUS_TYPE_STRING, &spec, DBUS_TYPE_INVALID);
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
  for (auto* m : unanswered) dbus_message_unref(m);
}

}  // namespace quillbox::testing
