#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (a free port chosen by the system) for
// the download tests: one thread, one connection at a time, canned replies by
// request path, and a count of the requests it saw. Every reply closes its
// connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvalin::engine::testing {

struct Reply {
    // The status line and headers, each ended by CRLF; the server adds
    // "Connection: close" and the blank line.
    std::string head;
    std::string body;
    // After the reply, keep the connection open until the client closes it (a
    // client that waited for more would hang until its own time-out).
    bool hold = false;
};

// 200 with the body and its exact length.
inline Reply ok(std::string body) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", std::move(body)};
}
// 200 whose body ends when the connection closes (no declared length).
inline Reply ok_undeclared(std::string body) { return {"HTTP/1.1 200 OK\r\n", std::move(body)}; }
inline Reply status(int code, std::string_view reason) {
    return {"HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\nContent-Length: 0\r\n", {}};
}
inline Reply redirect(std::string_view location, int code = 302) {
    return {"HTTP/1.1 " + std::to_string(code) + " Found\r\nLocation: " + std::string(location) +
                "\r\nContent-Length: 0\r\n",
            {}};
}

class HttpServer {
public:
    HttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("bind or listen failed");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> hold(mutex_);
        routes_[path] = std::move(reply);
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // Requests seen so far (the request line of each).
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        const std::string path = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);

        Reply reply = status(404, "Not Found");
        {
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.push_back(line);
            if (auto found = routes_.find(path); found != routes_.end()) reply = found->second;
        }
        send_all(client, reply.head + "Connection: close\r\n\r\n" + reply.body);
        if (reply.hold) {
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        }
    }

    static void send_all(int client, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Downloads in these tests never go through a proxy the environment names.
inline void bypass_proxies() {
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
}

}  // namespace korvalin::engine::testing
