// A stand-in label printer on loopback: it takes one connection at a time (as a raw printer on
// port 9100 does), stores every byte of it in its own file and closes at the sender's EOF, which
// is what CUPS's socket backend waits for.
//
//   label_printer_standin OUT_DIR [PORT] [LIFETIME_SECONDS]
//
// PORT 0 (the default) takes a free port. The port goes to OUT_DIR/port once listening. Each
// connection's bytes land in OUT_DIR/job-N.bin (N from 1), written as job-N.part and renamed once
// the connection has ended, so that a reader never sees half a job. The program ends by itself
// after LIFETIME_SECONDS (default 900) or on SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

volatile std::sig_atomic_t Stop = 0;

void OnSignal(int)
{
    Stop = 1;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [PORT] [LIFETIME_SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    const int lifetime = argc > 3 ? std::atoi(argv[3]) : 900;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("label_printer_standin: listen");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (!WriteFileAtomically(outDir + "/port", std::to_string(ntohs(address.sin_port)))) {
        std::perror("label_printer_standin: port file");
        return 1;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    int jobs = 0;
    while (!Stop && std::chrono::steady_clock::now() < end) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0)
            continue;
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::string bytes;
        char buffer[65536];
        while (!Stop && std::chrono::steady_clock::now() < end) {
            pollfd reading{connection, POLLIN, 0};
            if (poll(&reading, 1, 200) <= 0)
                continue;
            ssize_t got = read(connection, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        close(connection);
        WriteFileAtomically(outDir + "/job-" + std::to_string(++jobs) + ".bin", bytes);
    }
    close(listener);
    return 0;
}
