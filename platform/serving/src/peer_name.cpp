/*
 * Describes a process to people by its pid and uid. The command line from /proc is preferred, then
 * the short process name, and the bare ids remain when neither can be read.
 */
#include "serving/peer_name.h"

#include <fstream>
#include <iterator>

namespace serving {

namespace {

// At most this much of the command line: the answer has 128 bytes for all.
constexpr size_t kCommandLimit = 80;

// A file that cannot be opened reads as empty, so a process that has already ended needs no case
// of its own.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Arguments joined by spaces, the program by its base name.
std::string commandLine(int32_t pid) {
    std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    if (raw.empty()) return "";
    const size_t firstEnd = raw.find('\0');
    const std::string program = raw.substr(0, firstEnd);
    const size_t slash = program.rfind('/');
    std::string text = slash == std::string::npos ? program : program.substr(slash + 1);
    // The rest keeps its leading NUL, which the loop below turns into the space after the program:
    // "/usr/bin/python3", NUL, "a.py" becomes "python3 a.py".
    if (firstEnd != std::string::npos) text += raw.substr(firstEnd);
    for (char& c : text) {
        if (c == '\0' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    // A cut text keeps 77 bytes, so that it fills the 80 with its dots.
    if (text.size() > kCommandLimit) text = text.substr(0, kCommandLimit - 3) + "...";
    return text;
}

}  // namespace

std::string peerName(int32_t pid, uint32_t uid) {
    const std::string ids = "pid " + std::to_string(pid) + ", uid " + std::to_string(uid);
    if (pid <= 0) return "uid " + std::to_string(uid);
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    if (comm == "sshd") return "a forward through OpenSSH (sshd " + ids + ")";
    const std::string command = commandLine(pid);
    if (!command.empty()) return ids + ": " + command;
    if (!comm.empty()) return ids + ": " + comm;
    return ids;
}

}  // namespace serving
