// The broker login, read from a file only the service may read:
//
//   username = gateway-hall-a
//   password = ...
//
// The password is kept in memory for the client library and never shown:
// no message of the gateway carries it.
#pragma once

#include <QString>
#include <variant>

namespace panel::gateway {

struct Credentials {
  QString username;
  QString password;
};

// The file's fault, in one line naming the file; never its content.
struct CredentialsError {
  QString message;
};

// Refuses a file that its group or others may read, write or run, one that
// is not a regular file, and one without both keys.
std::variant<Credentials, CredentialsError> ReadCredentials(const QString& path);

}  // namespace panel::gateway
