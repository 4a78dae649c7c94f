#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (a free port chosen by the system) for
// the download tests: one thread, one connection at a time, canned replies by
// request path, and a count of the requests it saw. Every reply closes its
// connection. Given a certificate it speaks HTTPS (TLS through OpenSSL).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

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

// A self-signed certificate for the address 127.0.0.1 and its key, made for
// one test and written as PEM files into a directory; a client that trusts
// `certificate_file` accepts the server that presents it.
struct TestCertificate {
    std::string certificate_file;
    std::string key_file;
};

inline TestCertificate make_certificate(const std::string& directory) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a key and certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (san == nullptr || !X509_add_ext(cert.get(), san, -1)) throw std::runtime_error("cannot name the address");
    X509_EXTENSION_free(san);
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign the certificate");
    TestCertificate out{directory + "/server.crt", directory + "/server.key"};
    const auto write = [](const std::string& path, const std::function<int(FILE*)>& put) {
        FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr || !put(file)) throw std::runtime_error("cannot write " + path);
        std::fclose(file);
    };
    write(out.certificate_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    write(out.key_file,
          [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

class HttpServer {
public:
    // Plain HTTP, or HTTPS presenting `tls` when it is given.
    explicit HttpServer(const TestCertificate* tls = nullptr) {
        if (tls != nullptr) {
            tls_.reset(SSL_CTX_new(TLS_server_method()));
            if (!tls_ ||
                SSL_CTX_use_certificate_file(tls_.get(), tls->certificate_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_.get(), tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("cannot set up TLS");
        }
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
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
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
            if (!tls_) {
                answer([client](char* b, std::size_t n) { return ::recv(client, b, n, 0); },
                       [client](const char* b, std::size_t n) { return ::send(client, b, n, MSG_NOSIGNAL); });
            } else if (std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.get()), SSL_free);
                       ssl && SSL_set_fd(ssl.get(), client) == 1 && SSL_accept(ssl.get()) == 1) {
                SSL* s = ssl.get();
                answer([s](char* b, std::size_t n) { return ssize_t{SSL_read(s, b, static_cast<int>(n))}; },
                       [s](const char* b, std::size_t n) { return ssize_t{SSL_write(s, b, static_cast<int>(n))}; });
                SSL_shutdown(s);
            }
            ::close(client);
        }
    }

    using Receive = std::function<ssize_t(char*, std::size_t)>;
    using Send = std::function<ssize_t(const char*, std::size_t)>;

    void answer(const Receive& receive, const Send& send) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = receive(buffer, sizeof buffer);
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
        send_all(send, reply.head + "Connection: close\r\n\r\n" + reply.body);
        if (reply.hold) {
            while (receive(buffer, sizeof buffer) > 0) {
            }
        }
    }

    static void send_all(const Send& send, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = send(bytes.data(), bytes.size());
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, SSL_CTX_free};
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
