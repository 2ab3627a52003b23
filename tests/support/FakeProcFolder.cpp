/*
 * Writes the small text files and links that a reader of /proc expects, each in the kernel's own
 * layout with filler in the fields that callers can't set. The setters are independent, so a
 * process has just the parts a test gave it. A listening socket is spread over two places, a row
 * in the net table and a descriptor link in the process's folder, joined by the inode number.
 */
#include "FakeProcFolder.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tolvane::testing {

FakeProcFolder::FakeProcFolder() {
    std::filesystem::create_directories(dir_ / "sys/kernel/random");
    setBootTime(1'700'000'000);
    setBootID("6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b");
}

void FakeProcFolder::setBootTime(std::uint64_t seconds) {
    writeFile(dir_ / "stat", "cpu  1 2 3 4 5 6 7 8 9 10\nintr 0\nctxt 0\nbtime " + std::to_string(seconds) +
                                 "\nprocesses 1\n");
}

void FakeProcFolder::setBootID(const std::string& id) { writeFile(dir_ / "sys/kernel/random/boot_id", id + "\n"); }

void FakeProcFolder::setProcess(std::int32_t pid, std::uint64_t startTicks, char state) {
    const auto folder = dir_ / std::to_string(pid);
    // In the stat line below, fields can be counted only from the last closing bracket: the state
    // is field 3, eighteen fillers are fields 4 to 21, and startTicks is field 22, the start time.
    std::filesystem::create_directories(folder);
    // A command name with blanks and a bracket, as the kernel allows.
    writeFile(folder / "stat", std::to_string(pid) + " (odd) name) " + std::string(1, state) +
                                   " 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " +
                                   std::to_string(startTicks) + " 1000000 100 18446744073709551615\n");
}

void FakeProcFolder::setExecutable(std::int32_t pid, const std::string& path) {
    const auto folder = dir_ / std::to_string(pid);
    std::filesystem::create_directories(folder);
    // create_symlink fails if the name is taken, so an earlier link goes first; removing it
    // doesn't touch the program it points at.
    std::filesystem::remove(folder / "exe");
    std::filesystem::create_symlink(path, folder / "exe");
}

void FakeProcFolder::setStatus(std::int32_t pid, std::int32_t parent, std::uint32_t uid, std::int32_t group,
                               char state) {
    // Repeated for the real, effective, saved and filesystem ids, which the Uid line lists in that
    // order.
    const auto id = std::to_string(uid);
    writeFile(dir_ / std::to_string(pid) / "status",
              "Name:\tfake\nState:\t" + std::string(1, state) + (state == 'Z' ? " (zombie)" : " (sleeping)") +
                  "\nPid:\t" + std::to_string(pid) + "\nPPid:\t" + std::to_string(parent) +
                  "\nTracerPid:\t0\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\nNSpgid:\t" +
                  std::to_string(group ? group : pid) + "\n");
}

void FakeProcFolder::setEnvironment(std::int32_t pid, const std::vector<std::string>& entries) {
    std::string block;
    // Each entry ends with a NUL byte, the last one too. Appending "\0" as a literal would add
    // nothing, as it reads as an empty string.
    for (const auto& entry : entries) block += entry + std::string(1, '\0');
    writeFile(dir_ / std::to_string(pid) / "environ", block);
}

void FakeProcFolder::addListener(std::int32_t pid, int fd, const std::string& address, std::uint16_t port,
                                 std::uint64_t inode, std::uint32_t uid) {
    const bool six = address.find(':') != std::string::npos;
    unsigned char bytes[16] = {};
    // A malformed address throws here, before any file is touched.
    if (::inet_pton(six ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1)
        throw std::invalid_argument("no address: " + address);
    // Each 4-byte word as the machine holds it, in hexadecimal, as the kernel writes it.
    std::string local;
    for (int word = 0; word < (six ? 4 : 1); ++word) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + word * 4, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", value);
        local += hex;
    }
    char portHex[5];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    const auto table = dir_ / "net" / (six ? "tcp6" : "tcp");
    std::filesystem::create_directories(table.parent_path());
    // Has to be asked before the stream opens, because opening creates the file and the heading
    // would then be left out.
    const bool fresh = !std::filesystem::exists(table);
    std::ofstream out(table, std::ios::app);
    if (fresh)
        out << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    out << "   0: " << local << ":" << portHex << " " << std::string(six ? 32 : 8, '0')
        << ":0000 0A 00000000:00000000 00:00000000 00000000  " << uid << "        0 " << inode
        << " 1 0000000000000000 100 0 0 10 0\n";
    const auto descriptors = dir_ / std::to_string(pid) / "fd";
    std::filesystem::create_directories(descriptors);
    // The link's target names no real file; its text alone carries the inode. A descriptor number
    // can be used once per process, since a second link of that name makes this throw.
    std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]", descriptors / std::to_string(fd));
}

// Takes the descriptor links along, but rows that addListener wrote to the net tables stay.
void FakeProcFolder::removeProcess(std::int32_t pid) { std::filesystem::remove_all(dir_ / std::to_string(pid)); }

}  // namespace tolvane::testing
