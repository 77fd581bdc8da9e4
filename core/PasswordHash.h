#pragma once

#include <QString>

// Passwords of table `Users`, stored as a salted PBKDF2-HMAC-SHA256 hash in one
// self-describing text:
//   "pbkdf2-sha256$" + iterations + "$" + base64(salt) + "$" + base64(key)
// A stored value that is not of this form is a password kept as plain text by an
// older version of the program; it still matches when typed exactly, and the
// users dialog hashes it when it next saves the row.
//
// Pure functions, safe on any thread.
namespace PasswordHash {

inline constexpr const char* Prefix = "pbkdf2-sha256$";
inline constexpr int Iterations = 200000;

// A new hash of `password` (as typed, UTF-8) with a fresh random 16-byte salt.
// Throws std::runtime_error when the hash cannot be computed.
QString hashPassword(const QString& password);

// True when `typed` is the password that `stored` holds: the hash recomputed with
// the stored salt and iterations for a hash, an exact comparison for a legacy
// plain-text value. A value that starts like a hash but cannot be read never matches.
bool passwordMatches(const QString& stored, const QString& typed);

// True when `stored` carries the hash prefix (a legacy plain-text value does not).
bool isPasswordHash(const QString& stored);

// What to write for a password field holding `value`: a hash is kept as it is,
// anything else (a newly typed or a legacy plain-text password) is hashed.
// Throws like hashPassword.
QString passwordForStorage(const QString& value);

} // namespace PasswordHash

using PasswordHash::hashPassword;
using PasswordHash::isPasswordHash;
using PasswordHash::passwordForStorage;
using PasswordHash::passwordMatches;
