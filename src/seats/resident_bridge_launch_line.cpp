/*
 * Turns a program path and its arguments into one line of POSIX shell text. Each piece is quoted
 * on its own and then joined by a space, so a shell would split the line back into the same
 * pieces.
 */
#include "seats/resident_bridge_launch_line.h"

namespace vantrel {

namespace {

bool plain_shell_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (char ok : std::string_view("@%+=:,./_-"))
    if (c == static_cast<unsigned char>(ok)) return true;
  return false;
}

}  // namespace

std::string quote_shell_arg(std::string_view arg) {
  if (arg.empty()) return "''";
  bool plain = true;
  for (char c : arg) plain = plain && plain_shell_byte(static_cast<unsigned char>(c));
  if (plain) return std::string(arg);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
  // it again: it's becomes 'it'\''s'.
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string format_launch_line(std::string_view exe, const std::vector<std::string>& args) {
  std::string line = quote_shell_arg(exe);
  for (const std::string& a : args) {
    line += ' ';
    line += quote_shell_arg(a);
  }
  return line;
}

std::string launch_line_note(const std::vector<std::string>& args) {
  std::string note =
      "Quoted the way this system takes it. Pasting it will NOT reproduce this seat: the omitted environment is part "
      "of the launch, and the app starts the child with no console.";
  // Stops at the first match, so the sentence is added once.
  for (const std::string& a : args)
    if (a.find_first_of("\r\n") != std::string::npos) {
      note += " One or more arguments contain a line break, so this cannot be pasted as a single line at all.";
      break;
    }
  return note;
}

}  // namespace vantrel
