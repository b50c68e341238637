#pragma once

#include <QByteArray>

// Sends `message` to the service manager's notification socket named in
// NOTIFY_SOCKET, as one datagram. Returns a positive number once it is sent,
// 0 when the variable is unset or empty (not started by a service manager),
// and a negative errno when the address is unusable or the send fails.
// The variable is left in place for the next message.
int notifyServiceManager(const QByteArray &message);
